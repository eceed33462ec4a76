// The page's log and delivery modules the log benchmark runs in Node, bundled on the fly by bench_logs.mjs.
export { readLog } from '../../ui/src/exports/logTable';
export { matchLog, withMatch } from '../../ui/src/exports/logMatch';
export { manifests } from '../../ui/src/exports/manifests';
