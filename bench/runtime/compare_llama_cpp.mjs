#!/usr/bin/env node
// Runs the Qwen3 0.6B and 1.7B shapes through llama.cpp (the prebuilt CPU build of
// node-llama-cpp from tools/npm) and through velmio_runtime_bench, back to back and
// alternating, and prints the medians of each figure with the ratio ours / llama.cpp.
//
// The llama.cpp weights are random Q4_0 GGUF files of the same shapes, written here:
// 4.5 bits per weight, as our 4-bit groups of 64 with two bf16 values per group are.
// Scale 0.02 and codes 0..15 around 8 give weights in [-0.16, 0.14], as in ours.
//
// Usage: node bench/runtime/compare_llama_cpp.mjs BENCH_BINARY [--repeats N] [--threads 1,4,8]
//        [--shape NAME] [--scratch DIR]
import {spawnSync} from "node:child_process";
import {randomFillSync} from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {createRequire} from "node:module";
import {fileURLToPath} from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../tools/npm/package.json"));

const shapes = [
    {name: "qwen3-0.6B-shape", hidden: 1024, intermediate: 3072, layers: 28, heads: 16, kvHeads: 8},
    {name: "qwen3-1.7B-shape", hidden: 2048, intermediate: 6144, layers: 28, heads: 16, kvHeads: 8},
];
const vocabulary = 151936;
const headDim = 128;
const promptTokens = 512;
const decodeTokens = 24;
const conversationTokens = 3000;
const followUpKept = 2750;
const followUpNew = 250;
const memoryPositions = 4096;

function parseArguments() {
    const args = process.argv.slice(2);
    const options = {bench: null, repeats: 3, threads: [1, 4, 8], shape: null, scratch: os.tmpdir(), child: null};
    for (let i = 0; i < args.length; ++i) {
        const a = args[i];
        if (a === "--repeats") options.repeats = Number(args[++i]);
        else if (a === "--threads") options.threads = args[++i].split(",").map(Number);
        else if (a === "--shape") options.shape = args[++i];
        else if (a === "--scratch") options.scratch = args[++i];
        else if (a === "--child") options.child = JSON.parse(args[++i]);
        else options.bench = a;
    }
    return options;
}

// The same token ids as velmio_runtime_bench uses.
function benchTokens(count, salt = 0) {
    return Array.from({length: count}, (_, i) => (i * 7919 + salt * 104729) % 151000);
}

// ---- GGUF writer (version 3, little-endian) ----

const GGUF = {UINT32: 4, INT32: 5, FLOAT32: 6, BOOL: 7, STRING: 8, ARRAY: 9};
const GGML = {F32: 0, Q4_0: 2};

class Bytes {
    constructor() { this.parts = []; this.length = 0; }
    push(buffer) { this.parts.push(buffer); this.length += buffer.length; }
    u32(v) { const b = Buffer.alloc(4); b.writeUInt32LE(v); this.push(b); }
    i32(v) { const b = Buffer.alloc(4); b.writeInt32LE(v); this.push(b); }
    u64(v) { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(v)); this.push(b); }
    f32(v) { const b = Buffer.alloc(4); b.writeFloatLE(v); this.push(b); }
    string(s) { const b = Buffer.from(s, "utf8"); this.u64(b.length); this.push(b); }
    buffer() { return Buffer.concat(this.parts); }
}

function writeValue(out, type, value) {
    switch (type) {
    case GGUF.UINT32: out.u32(value); break;
    case GGUF.INT32: out.i32(value); break;
    case GGUF.FLOAT32: out.f32(value); break;
    case GGUF.BOOL: out.push(Buffer.from([value ? 1 : 0])); break;
    case GGUF.STRING: out.string(value); break;
    default: throw new Error("type " + type);
    }
}

// GPT-2's byte-to-character map: the vocabulary's first 256 tokens are the single bytes,
// so that llama.cpp finds its newline token.
function byteTokens() {
    const bytes = [];
    for (let b = 33; b <= 126; ++b) bytes.push(b);
    for (let b = 161; b <= 172; ++b) bytes.push(b);
    for (let b = 174; b <= 255; ++b) bytes.push(b);
    const chars = bytes.slice();
    let n = 0;
    for (let b = 0; b < 256; ++b) {
        if (!bytes.includes(b)) {
            bytes.push(b);
            chars.push(256 + n++);
        }
    }
    const byChar = new Array(256);
    bytes.forEach((b, i) => { byChar[b] = String.fromCodePoint(chars[i]); });
    return byChar;
}

function writeGguf(file, shape) {
    const q = shape.heads * headDim;
    const kv = shape.kvHeads * headDim;
    const tensors = [];
    const quantized = (name, rows, cols) => tensors.push({name, dims: [cols, rows], type: GGML.Q4_0});
    const vector = (name, size) => tensors.push({name, dims: [size], type: GGML.F32});
    quantized("token_embd.weight", vocabulary, shape.hidden);
    for (let i = 0; i < shape.layers; ++i) {
        const p = `blk.${i}.`;
        vector(p + "attn_norm.weight", shape.hidden);
        vector(p + "ffn_norm.weight", shape.hidden);
        vector(p + "attn_q_norm.weight", headDim);
        vector(p + "attn_k_norm.weight", headDim);
        quantized(p + "attn_q.weight", q, shape.hidden);
        quantized(p + "attn_k.weight", kv, shape.hidden);
        quantized(p + "attn_v.weight", kv, shape.hidden);
        quantized(p + "attn_output.weight", shape.hidden, q);
        quantized(p + "ffn_gate.weight", shape.intermediate, shape.hidden);
        quantized(p + "ffn_up.weight", shape.intermediate, shape.hidden);
        quantized(p + "ffn_down.weight", shape.hidden, shape.intermediate);
    }
    vector("output_norm.weight", shape.hidden);

    const tokens = byteTokens();
    for (let i = tokens.length; i < vocabulary; ++i) tokens.push(`<t${i}>`);
    tokens[151643] = "<|endoftext|>";
    tokens[151644] = "<|im_start|>";
    tokens[151645] = "<|im_end|>";
    const tokenTypes = tokens.map((_, i) => (i >= 151643 && i <= 151645 ? 3 : 1));

    const arch = "qwen3";
    const metadata = [
        ["general.architecture", GGUF.STRING, arch],
        ["general.name", GGUF.STRING, shape.name],
        ["general.alignment", GGUF.UINT32, 32],
        [`${arch}.block_count`, GGUF.UINT32, shape.layers],
        [`${arch}.context_length`, GGUF.UINT32, 40960],
        [`${arch}.embedding_length`, GGUF.UINT32, shape.hidden],
        [`${arch}.feed_forward_length`, GGUF.UINT32, shape.intermediate],
        [`${arch}.attention.head_count`, GGUF.UINT32, shape.heads],
        [`${arch}.attention.head_count_kv`, GGUF.UINT32, shape.kvHeads],
        [`${arch}.attention.key_length`, GGUF.UINT32, headDim],
        [`${arch}.attention.value_length`, GGUF.UINT32, headDim],
        [`${arch}.rope.freq_base`, GGUF.FLOAT32, 1e6],
        [`${arch}.attention.layer_norm_rms_epsilon`, GGUF.FLOAT32, 1e-6],
        ["tokenizer.ggml.model", GGUF.STRING, "gpt2"],
        ["tokenizer.ggml.pre", GGUF.STRING, "qwen2"],
        ["tokenizer.ggml.tokens", GGUF.ARRAY, [GGUF.STRING, tokens]],
        ["tokenizer.ggml.token_type", GGUF.ARRAY, [GGUF.INT32, tokenTypes]],
        ["tokenizer.ggml.merges", GGUF.ARRAY, [GGUF.STRING, []]],
        ["tokenizer.ggml.eos_token_id", GGUF.UINT32, 151645],
        ["tokenizer.ggml.padding_token_id", GGUF.UINT32, 151643],
        ["tokenizer.ggml.bos_token_id", GGUF.UINT32, 151643],
        ["tokenizer.ggml.add_bos_token", GGUF.BOOL, false],
    ];

    const header = new Bytes();
    header.push(Buffer.from("GGUF"));
    header.u32(3);
    header.u64(tensors.length);
    header.u64(metadata.length);
    for (const [key, type, value] of metadata) {
        header.string(key);
        header.u32(type);
        if (type === GGUF.ARRAY) {
            const [elementType, items] = value;
            header.u32(elementType);
            header.u64(items.length);
            for (const item of items) writeValue(header, elementType, item);
        } else {
            writeValue(header, type, value);
        }
    }
    const align = (n) => Math.ceil(n / 32) * 32;
    let offset = 0;
    for (const t of tensors) {
        const count = t.dims.reduce((a, b) => a * b, 1);
        t.bytes = t.type === GGML.F32 ? 4 * count : (count / 32) * 18;
        t.offset = offset;
        offset = align(offset + t.bytes);
        header.string(t.name);
        header.u32(t.dims.length);
        for (const d of t.dims) header.u64(d);
        header.u32(t.type);
        header.u64(t.offset);
    }
    const head = header.buffer();
    const fd = fs.openSync(file, "w");
    fs.writeSync(fd, head);
    fs.writeSync(fd, Buffer.alloc(align(head.length) - head.length));
    let written = 0;
    const chunk = Buffer.alloc(18 * 32768);
    for (const t of tensors) {
        if (written < t.offset) {
            fs.writeSync(fd, Buffer.alloc(t.offset - written));
            written = t.offset;
        }
        if (t.type === GGML.F32) {
            const ones = Buffer.alloc(t.bytes);
            for (let i = 0; i < t.bytes; i += 4) ones.writeFloatLE(1.0, i);
            fs.writeSync(fd, ones);
        } else {
            for (let left = t.bytes; left > 0;) {
                const n = Math.min(left, chunk.length);
                randomFillSync(chunk, 0, n);
                for (let b = 0; b < n; b += 18) chunk.writeUInt16LE(0x251f, b);  // f16 0.02
                fs.writeSync(fd, chunk, 0, n);
                left -= n;
            }
        }
        written += t.bytes;
    }
    fs.closeSync(fd);
}

// ---- llama.cpp measurements (in a child process, so each peak memory is its own) ----

// mode "measure": prompt, decode and the follow-up (from the saved conversation state);
// "conversation": evaluates the conversation once and saves its state to statePath;
// "memory": the peak resident set with the cache filled to memoryPositions.
async function llamaChild({modelPath, threads, mode, statePath}) {
    const {getLlama} = await import(require.resolve("node-llama-cpp"));
    const llama = await getLlama({gpu: false, build: "never", logLevel: "error", maxThreads: threads});
    const model = await llama.loadModel({modelPath, gpuLayers: 0});
    const context = await model.createContext({contextSize: memoryPositions, batchSize: 512, threads,
        sequences: 1});
    const sequence = context.getSequence();
    const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;
    const result = {};
    if (mode === "memory") {
        await sequence.evaluateWithoutGeneratingNewTokens(benchTokens(memoryPositions));
        result.peakBytes = process.resourceUsage().maxRSS * 1024;
        result.fileBytes = fs.statSync(modelPath).size;
    } else if (mode === "conversation") {
        await sequence.evaluateWithoutGeneratingNewTokens(benchTokens(conversationTokens));
        await sequence.saveStateToFile(statePath);
    } else {
        let start = process.hrtime.bigint();
        await sequence.evaluateWithoutGeneratingNewTokens(benchTokens(promptTokens));
        result.promptRate = promptTokens / seconds(start);

        let best = Infinity;
        for (let run = 0; run < 4; ++run) {
            await sequence.clearHistory();
            await sequence.evaluateWithoutGeneratingNewTokens(benchTokens(16));
            let produced = 0;
            start = process.hrtime.bigint();
            for await (const token of sequence.evaluate(benchTokens(17).slice(16), {temperature: 0})) {
                void token;
                if (++produced >= decodeTokens) break;
            }
            best = Math.min(best, seconds(start));
        }
        result.decodeRate = decodeTokens / best;

        await sequence.clearHistory();
        await sequence.loadStateFromFile(statePath, {acceptRisk: true});
        await sequence.eraseContextTokenRanges([{start: followUpKept, end: conversationTokens}]);
        start = process.hrtime.bigint();
        for await (const token of sequence.evaluate(benchTokens(followUpNew, 1), {temperature: 0})) {
            void token;
            break;
        }
        result.followUpSeconds = seconds(start);
    }
    await context.dispose();
    await model.dispose();
    await llama.dispose();
    process.stdout.write(JSON.stringify(result) + "\n");
}

function runLlama(modelPath, threads, mode, statePath) {
    const child = spawnSync(process.execPath, [fileURLToPath(import.meta.url), "--child",
        JSON.stringify({modelPath, threads, mode, statePath})], {encoding: "utf8", maxBuffer: 1 << 24});
    if (child.status !== 0) throw new Error("llama.cpp run failed: " + child.stderr);
    return JSON.parse(child.stdout.trim().split("\n").pop());
}

// ---- our runtime, through velmio_runtime_bench ----

function runOurs(bench, folder, shape, threads) {
    const child = spawnSync(bench, ["--no-reference", "--shape", shape.name, "--threads", String(threads),
        "--folder", folder], {encoding: "utf8", maxBuffer: 1 << 24});
    if (child.status !== 0) throw new Error("velmio_runtime_bench failed: " + child.stderr);
    const out = child.stdout;
    const number = (re) => Number(out.match(re)[1]);
    return {
        decodeRate: number(/^decode .* ([\d.]+) tok\/s/m),
        promptRate: number(/^prompt .* ([\d.]+) tok\/s/m),
        followUpSeconds: number(/^follow-up .* first token ([\d.]+) s/m),
    };
}

function oursMemory(bench, folder, shape) {
    const child = spawnSync(bench, ["--memory", "--shape", shape.name, "--folder", folder], {encoding: "utf8"});
    if (child.status !== 0) throw new Error("velmio_runtime_bench --memory failed: " + child.stderr);
    const match = child.stdout.match(/peak RSS ([\d.]+) GiB\s+weights ([\d.]+) GiB/);
    return {peakGiB: Number(match[1]), weightsGiB: Number(match[2])};
}

const median = (values) => {
    const sorted = values.slice().sort((a, b) => a - b);
    const mid = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const load = () => os.loadavg().map((v) => v.toFixed(2)).join(" ");

async function main() {
    const options = parseArguments();
    if (options.child) return llamaChild(options.child);
    if (!options.bench) {
        console.error("usage: compare_llama_cpp.mjs BENCH_BINARY [--repeats N] [--threads 1,4,8] [--shape NAME]");
        process.exit(2);
    }
    const scratch = fs.mkdtempSync(path.join(options.scratch, "velmio-llama-compare-"));
    console.log(`machine load at start: ${load()} (1, 5, 15 min) on ${os.cpus().length} hardware threads`);
    console.log(`llama.cpp: node-llama-cpp ${JSON.parse(fs.readFileSync(path.join(here, "../../tools/npm/node_modules/node-llama-cpp/package.json"))).version}, prebuilt CPU build; ` +
        `medians of ${options.repeats} alternating runs; ratio = ours / llama.cpp (time: llama.cpp / ours)`);
    try {
        for (const shape of shapes) {
            if (options.shape && options.shape !== shape.name) continue;
            const gguf = path.join(scratch, shape.name + ".gguf");
            const folder = path.join(scratch, shape.name);
            writeGguf(gguf, shape);
            // The conversation a follow-up continues, evaluated once with 8 threads, as
            // velmio_runtime_bench does; each run loads it.
            const state = path.join(scratch, shape.name + ".state");
            runLlama(gguf, 8, "conversation", state);
            for (const threads of options.threads) {
                const ours = [], theirs = [];
                for (let r = 0; r < options.repeats; ++r) {
                    theirs.push(runLlama(gguf, threads, "measure", state));
                    ours.push(runOurs(options.bench, folder, shape, threads));
                }
                const figure = (runs, key) => median(runs.map((run) => run[key]));
                const [od, ld] = [figure(ours, "decodeRate"), figure(theirs, "decodeRate")];
                const [op, lp] = [figure(ours, "promptRate"), figure(theirs, "promptRate")];
                const [of, lf] = [figure(ours, "followUpSeconds"), figure(theirs, "followUpSeconds")];
                console.log(`decode     ${shape.name}  threads=${threads}  ours ${od.toFixed(1)} tok/s  ` +
                    `llama.cpp ${ld.toFixed(1)} tok/s  ratio ${(od / ld).toFixed(2)}`);
                console.log(`prompt     ${shape.name}  threads=${threads}  ours ${op.toFixed(1)} tok/s  ` +
                    `llama.cpp ${lp.toFixed(1)} tok/s  ratio ${(op / lp).toFixed(2)}  (512 tokens)`);
                console.log(`follow-up  ${shape.name}  threads=${threads}  first token ours ${of.toFixed(3)} s  ` +
                    `llama.cpp ${lf.toFixed(3)} s  ratio ${(lf / of).toFixed(2)}  (after ${conversationTokens} ` +
                    `tokens, ${followUpKept} kept, ${followUpNew} new)`);
                console.log(`  load now: ${load()}`);
            }
            const ourMemory = oursMemory(options.bench, folder, shape);
            const theirMemory = runLlama(gguf, 8, "memory");
            const gibibyte = 1024 ** 3;
            console.log(`memory     ${shape.name}  ${memoryPositions} positions  ours peak ${ourMemory.peakGiB.toFixed(3)} ` +
                `GiB (weights ${ourMemory.weightsGiB.toFixed(3)} GiB, +${(ourMemory.peakGiB - ourMemory.weightsGiB).toFixed(3)} GiB)  ` +
                `llama.cpp peak ${(theirMemory.peakBytes / gibibyte).toFixed(3)} GiB (file ` +
                `${(theirMemory.fileBytes / gibibyte).toFixed(3)} GiB, +` +
                `${((theirMemory.peakBytes - theirMemory.fileBytes) / gibibyte).toFixed(3)} GiB)`);
            fs.rmSync(gguf, {force: true});
            fs.rmSync(state, {force: true});
            fs.rmSync(folder, {recursive: true, force: true});
        }
    } finally {
        fs.rmSync(scratch, {recursive: true, force: true});
    }
    console.log(`machine load at end: ${load()}`);
}

await main();
