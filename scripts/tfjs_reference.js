// Runs a TensorFlow.js graph model on TensorFlow.js's own CPU backend (pure JavaScript) and
// writes its outputs, so that a converted copy of the model can be compared with the original.
//   node tfjs_reference.js MODEL.json INPUT.rgb SIZE OUT_PREFIX
// INPUT.rgb holds SIZE x SIZE pixels of red, green, blue bytes; the model gets them scaled to
// 0..1 in channels-first order (1 x 3 x SIZE x SIZE). Each output goes to OUT_PREFIX<name>.f32
// (little-endian float32, in the output's own shape), the names sorted as the model lists them.
const fs = require('fs');
const path = require('path');
const tf = require('@tensorflow/tfjs-core');
require('@tensorflow/tfjs-backend-cpu');
const converter = require('@tensorflow/tfjs-converter');

async function main() {
  const [modelPath, inputPath, sizeText, outPrefix] = process.argv.slice(2);
  await tf.setBackend('cpu');
  const model = JSON.parse(fs.readFileSync(modelPath, 'utf8'));
  const dir = path.dirname(modelPath);
  const weightSpecs = [];
  const buffers = [];
  for (const group of model.weightsManifest) {
    weightSpecs.push(...group.weights);
    for (const p of group.paths) buffers.push(fs.readFileSync(path.join(dir, p)));
  }
  const all = Buffer.concat(buffers);
  const weightData = all.buffer.slice(all.byteOffset, all.byteOffset + all.length);
  const graph = await converter.loadGraphModel(tf.io.fromMemory({
    modelTopology: model.modelTopology, weightSpecs, weightData, format: model.format,
    generatedBy: model.generatedBy, convertedBy: model.convertedBy, signature: model.signature,
  }));
  const size = Number(sizeText);
  const rgb = fs.readFileSync(inputPath);
  if (rgb.length !== size * size * 3) throw new Error(`${inputPath}: ${rgb.length} bytes, not ${size}x${size}x3`);
  const planes = new Float32Array(3 * size * size);
  for (let i = 0; i < size * size; i++) {
    for (let c = 0; c < 3; c++) planes[c * size * size + i] = rgb[i * 3 + c] / 255;
  }
  const input = tf.tensor(planes, [1, 3, size, size]);
  const names = Object.keys(model.signature.outputs).sort();
  const outputs = graph.execute(input, names.map((n) => n.replace(/:0$/, "")));
  for (let i = 0; i < names.length; i++) {
    const data = await outputs[i].data();
    const file = `${outPrefix}${names[i].replace(/:0$/, '')}.f32`;
    fs.writeFileSync(file, Buffer.from(data.buffer, data.byteOffset, data.byteLength));
    console.log(`${file}: ${outputs[i].shape.join('x')}`);
  }
}

main().catch((e) => { console.error(e.message || e); process.exit(1); });
