// The page's export modules the benchmark runs in Node, bundled on the fly by bench_exports.mjs.
export { aleFiles } from '../../ui/src/exports/avid';
export { finalCutXml } from '../../ui/src/exports/finalcut';
export { premiereXml } from '../../ui/src/exports/premiere';
export { resolveCsv, shotLogCsv } from '../../ui/src/exports/shotlog';
export { sidecarItems, writeSidecarBatches } from '../../ui/src/exports/sidecars';
export { exportPath } from '../../ui/src/exports/text';
export { clipSidecarPath, emptyCredits } from '../../ui/src/metadata/credits';
