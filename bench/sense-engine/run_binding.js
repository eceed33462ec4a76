// The plain way: the same models run through onnxruntime-node's own JavaScript binding on tensors
// made beforehand, with the session options the program uses (one thread for text, the given
// count for pictures). Prints one JSON line of timings in milliseconds.
//
//   node run_binding.js PACKAGES MODELS PICTURE_TENSOR PICTURE_RUNS IDS_FILE THREADS
const path = require('node:path');
const fs = require('node:fs');
const [packages, models, tensorFile, runsText, idsFile, threadsText] = process.argv.slice(2);
const ort = require(path.join(packages, 'onnxruntime-node'));

function ms(start) {
  return Number(process.hrtime.bigint() - start) / 1e6;
}

(async () => {
  const picture = await ort.InferenceSession.create(path.join(models, 'clip-vision.onnx'),
                                                    {intraOpNumThreads: Number(threadsText)});
  const bytes = fs.readFileSync(tensorFile);
  const pixels = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
  const feeds = {pixel_values: new ort.Tensor('float32', pixels, [1, 3, 224, 224])};
  await picture.run(feeds);  // warm-up, as the program's first look is left out too
  let start = process.hrtime.bigint();
  for (let i = 0; i < Number(runsText); ++i) await picture.run(feeds);
  const pictureMs = ms(start) / Number(runsText);

  const text = await ort.InferenceSession.create(path.join(models, 'clip-text.onnx'), {intraOpNumThreads: 1});
  // One sentence a line: its ids separated by spaces.
  const sentences = fs.readFileSync(idsFile, 'utf8').trim().split('\n').map(
      (line) => BigInt64Array.from(line.split(' '), BigInt));
  await text.run({input_ids: new ort.Tensor('int64', sentences[0], [1, sentences[0].length])});
  start = process.hrtime.bigint();
  for (const ids of sentences) await text.run({input_ids: new ort.Tensor('int64', ids, [1, ids.length])});
  const textMs = ms(start);
  console.log(JSON.stringify({pictureMs, textMs}));
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
