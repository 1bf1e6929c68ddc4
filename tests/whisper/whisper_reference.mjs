// The reference pipeline: @huggingface/transformers on onnxruntime-node reading a Whisper model
// folder. JOBS.json lists windows as { "clip": raw 32-bit float samples at the model's rate,
// "prompt": the decoder's first tokens or null for the model's own, "max_new_tokens": a limit or
// null }. For each it writes the log-mel features to OUTDIR/<n>.features.f32 and prints, as one
// JSON line, the token ids that greedy generation gives for every window.
//
// Usage: node whisper_reference.mjs NPM_FOLDER MODEL_FOLDER OUTDIR JOBS.json
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname, basename } from 'node:path';
import { pathToFileURL } from 'node:url';

const [npmFolder, modelFolder, outFolder, jobsFile] = process.argv.slice(2);
const transformers = await import(pathToFileURL(join(npmFolder, 'node_modules/@huggingface/transformers/dist/transformers.node.mjs')));
const { env, AutoProcessor, WhisperForConditionalGeneration } = transformers;
env.allowRemoteModels = false;
env.allowLocalModels = true;
env.localModelPath = dirname(resolve(modelFolder));
const name = basename(resolve(modelFolder));

const processor = await AutoProcessor.from_pretrained(name);
const model = await WhisperForConditionalGeneration.from_pretrained(name, { dtype: 'q8', device: 'cpu' });
const results = [];
for (const [index, job] of JSON.parse(readFileSync(jobsFile, 'utf8')).entries()) {
    const bytes = readFileSync(job.clip);
    const audio = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
    const inputs = await processor(audio);
    writeFileSync(join(outFolder, `${index}.features.f32`), Buffer.from(inputs.input_features.data.buffer));
    const options = { ...inputs };
    if (job.prompt)
        options.decoder_input_ids = job.prompt;
    if (job.max_new_tokens)
        options.max_new_tokens = job.max_new_tokens;
    const output = await model.generate(options);
    results.push({ tokens: Array.from(output.tolist()[0], Number) });
}
console.log(JSON.stringify(results));
await model.dispose();
