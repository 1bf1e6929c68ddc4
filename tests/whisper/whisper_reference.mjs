// The reference pipeline: @huggingface/transformers on onnxruntime-node reading a Whisper model
// folder. For each clip (raw 32-bit float samples at the model's rate, one window each) it writes
// the log-mel features to OUTDIR/<n>.features.f32 and prints, as one JSON line, the token ids
// that greedy generation gives for every clip.
//
// Usage: node whisper_reference.mjs NPM_FOLDER MODEL_FOLDER OUTDIR CLIP.f32...
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname, basename } from 'node:path';
import { pathToFileURL } from 'node:url';

const [npmFolder, modelFolder, outFolder, ...clips] = process.argv.slice(2);
const transformers = await import(pathToFileURL(join(npmFolder, 'node_modules/@huggingface/transformers/dist/transformers.node.mjs')));
const { env, AutoProcessor, WhisperForConditionalGeneration } = transformers;
env.allowRemoteModels = false;
env.allowLocalModels = true;
env.localModelPath = dirname(resolve(modelFolder));
const name = basename(resolve(modelFolder));

const processor = await AutoProcessor.from_pretrained(name);
const model = await WhisperForConditionalGeneration.from_pretrained(name, { dtype: 'q8', device: 'cpu' });
const results = [];
for (const [index, clip] of clips.entries()) {
    const bytes = readFileSync(clip);
    const audio = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
    const inputs = await processor(audio);
    writeFileSync(join(outFolder, `${index}.features.f32`), Buffer.from(inputs.input_features.data.buffer));
    const output = await model.generate({ ...inputs });
    results.push({ tokens: Array.from(output.tolist()[0], Number) });
}
console.log(JSON.stringify(results));
await model.dispose();
