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
//        [--shape NAME] [--scratch DIR] [--prompt-only]
import {spawnSync} from "node:child_process";
import {randomFillSync} from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {createRequire} from "node:module";
import {fileURLToPath} from "node:url";
import {GGML, writeQwen3Gguf} from "./gguf.mjs";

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
    const options = {bench: null, repeats: 3, threads: [1, 4, 8], shape: null, scratch: os.tmpdir(), child: null,
        promptOnly: false};
    for (let i = 0; i < args.length; ++i) {
        const a = args[i];
        if (a === "--repeats") options.repeats = Number(args[++i]);
        else if (a === "--threads") options.threads = args[++i].split(",").map(Number);
        else if (a === "--shape") options.shape = args[++i];
        else if (a === "--scratch") options.scratch = args[++i];
        else if (a === "--child") options.child = JSON.parse(args[++i]);
        else if (a === "--prompt-only") options.promptOnly = true;
        else options.bench = a;
    }
    return options;
}

// The same token ids as velmio_runtime_bench uses.
function benchTokens(count, salt = 0) {
    return Array.from({length: count}, (_, i) => (i * 7919 + salt * 104729) % 151000);
}

// ---- the GGUF file (gguf.mjs writes it) ----

// Norms of 1; Q4_0 blocks of random codes with d = 0.02.
function writeGguf(file, shape) {
    const chunk = Buffer.alloc(18 * 32768);
    writeQwen3Gguf(file, {...shape, headDim, vocabulary, specialTokens: 151643}, (tensor, write) => {
        if (tensor.type === GGML.F32) {
            const ones = Buffer.alloc(tensor.bytes);
            for (let i = 0; i < tensor.bytes; i += 4) ones.writeFloatLE(1.0, i);
            write(ones);
            return;
        }
        for (let left = tensor.bytes; left > 0;) {
            const n = Math.min(left, chunk.length);
            randomFillSync(chunk, 0, n);
            for (let b = 0; b < n; b += 18) chunk.writeUInt16LE(0x251f, b);  // f16 0.02
            write(chunk, 0, n);
            left -= n;
        }
    });
}

// ---- llama.cpp measurements (in a child process, so each peak memory is its own) ----

// mode "measure": prompt, decode and the follow-up (from the saved conversation state);
// "prompt": the prompt alone;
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
    let start;
    if (mode === "memory") {
        await sequence.evaluateWithoutGeneratingNewTokens(benchTokens(memoryPositions));
        result.peakBytes = process.resourceUsage().maxRSS * 1024;
        result.fileBytes = fs.statSync(modelPath).size;
    } else if (mode === "conversation") {
        await sequence.evaluateWithoutGeneratingNewTokens(benchTokens(conversationTokens));
        await sequence.saveStateToFile(statePath);
    } else {
        start = process.hrtime.bigint();
        await sequence.evaluateWithoutGeneratingNewTokens(benchTokens(promptTokens));
        result.promptRate = promptTokens / seconds(start);
    }
    if (mode === "measure") {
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

function runOurs(bench, folder, shape, threads, promptOnly) {
    const child = spawnSync(bench, ["--no-reference", "--shape", shape.name, "--threads", String(threads),
        "--folder", folder, ...(promptOnly ? ["--prompt-only"] : [])], {encoding: "utf8", maxBuffer: 1 << 24});
    if (child.status !== 0) throw new Error("velmio_runtime_bench failed: " + child.stderr);
    const out = child.stdout;
    const number = (re) => Number(out.match(re)[1]);
    if (promptOnly) return {promptRate: number(/^prompt .* ([\d.]+) tok\/s/m)};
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
            if (!options.promptOnly) runLlama(gguf, 8, "conversation", state);
            for (const threads of options.threads) {
                const ours = [], theirs = [];
                for (let r = 0; r < options.repeats; ++r) {
                    theirs.push(runLlama(gguf, threads, options.promptOnly ? "prompt" : "measure", state));
                    ours.push(runOurs(options.bench, folder, shape, threads, options.promptOnly));
                }
                const figure = (runs, key) => median(runs.map((run) => run[key]));
                const [op, lp] = [figure(ours, "promptRate"), figure(theirs, "promptRate")];
                const prompt = `prompt     ${shape.name}  threads=${threads}  ours ${op.toFixed(1)} tok/s  ` +
                    `llama.cpp ${lp.toFixed(1)} tok/s  ratio ${(op / lp).toFixed(2)}  (512 tokens)`;
                if (options.promptOnly) {
                    console.log(prompt);
                    console.log(`  load now: ${load()}`);
                    continue;
                }
                const [od, ld] = [figure(ours, "decodeRate"), figure(theirs, "decodeRate")];
                const [of, lf] = [figure(ours, "followUpSeconds"), figure(theirs, "followUpSeconds")];
                console.log(`decode     ${shape.name}  threads=${threads}  ours ${od.toFixed(1)} tok/s  ` +
                    `llama.cpp ${ld.toFixed(1)} tok/s  ratio ${(od / ld).toFixed(2)}`);
                console.log(prompt);
                console.log(`follow-up  ${shape.name}  threads=${threads}  first token ours ${of.toFixed(3)} s  ` +
                    `llama.cpp ${lf.toFixed(3)} s  ratio ${(lf / of).toFixed(2)}  (after ${conversationTokens} ` +
                    `tokens, ${followUpKept} kept, ${followUpNew} new)`);
                console.log(`  load now: ${load()}`);
            }
            const ourMemory = options.promptOnly ? null : oursMemory(options.bench, folder, shape);
            const theirMemory = options.promptOnly ? null : runLlama(gguf, 8, "memory");
            const gibibyte = 1024 ** 3;
            if (ourMemory) console.log(`memory     ${shape.name}  ${memoryPositions} positions  ours peak ${ourMemory.peakGiB.toFixed(3)} ` +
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
