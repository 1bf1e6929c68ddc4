#!/usr/bin/env node
// How close our runtime's next-token distributions are to a float64 reference, beside
// llama.cpp's on the very same weights.
//
// Usage: node bench/runtime/accuracy_vs_llama_cpp.mjs VELMIO_ACCURACY_LOGITS
//            [--variants scalar,avx2,avxvnni,avx512] [--positions 3000] [--short 40]
//            [--decode N] [--llama-decode N] [--threads 8] [--seed 1] [--scratch DIR] [--keep]
//        bench/runtime/accuracy_vs_llama_cpp [BUILD_DIR]    (builds and finds the binary)
//   VELMIO_ACCURACY_LOGITS  the velmio_accuracy_logits binary of any build dir
//                           (cmake --build BUILD_DIR --target velmio_accuracy_logits)
//   --variants   the kernel variants to run ours with (VELMIO_CPU caps); those this CPU lacks
//                are skipped (default: all four)
//   --positions  length of the token sequence (default 3000); --short the shorter length
//                reported too (default 40)
//   --decode     positions our decode path runs, one token per forward (default all)
//   --llama-decode  positions llama.cpp's decode path runs, one token per evaluation (default
//                the short length: each evaluation hands back a 4096-entry Map, ~45 ms)
//   --scratch    where the temporary folder goes (default the system's); --keep leaves it
//
// What it does, all from one set of weights:
//   1. accuracy_vs_llama_cpp.py (Debian's /usr/bin/python3 with numpy) draws random Qwen3
//      weights of a small shape (hidden 512, intermediate 1536, 4 layers, 8 query / 4 kv
//      heads of 128 with q/k norms, rope theta 1e6, vocabulary 4096, head tied to the
//      embedding), quantizes each matrix as Q4_0 does but with one half-float d per group of
//      64 (w = d * (q - 8)), and writes our 4-bit folder (codes as U32 words, scale d, bias
//      -8 d, both F16 and exact) and the GGUF's tensor bytes (two Q4_0 blocks of 32 per
//      group, sharing d); norms are F32 on both sides. Then random token ids (fixed seed)
//      and the float64 numpy forward pass over the dequantized weights: the next-token
//      log-probabilities at every position.
//   2. gguf.mjs writes the Q4_0 GGUF from those bytes.
//   3. velmio_accuracy_logits, once per kernel variant: the whole sequence through the
//      prompt path (forward with Logits::EveryPosition in steps of 256, as the chat engine
//      prefills) and through the decode path (one token per forward), every position's
//      logits written as float32.
//   4. llama.cpp (node-llama-cpp from tools/npm, its prebuilt CPU build): the sequence in
//      batches of 512 through LlamaContextSequence.controlledEvaluate asking for every
//      position's probabilities, F16 keys and values, a context of 4096 (or the sequence's
//      length if longer, as ours), flash attention as the library decides ("auto", which
//      enables it on this build); then the decode path, one token per evaluation. With
//      temperature 0 the sampler chain is the greedy sampler alone, which leaves the logits
//      as they are: the probabilities are the softmax of the raw logits over the whole
//      vocabulary, checked here to hold every token and to sum to 1.
//   5. accuracy_vs_llama_cpp.py compares each with the reference and this prints a table.
//
// Figures, per run and length (the first `short` positions, and all of them):
//   mean KL   mean over positions of KL(reference || run) in nats
//   max KL    the worst position's KL
//   max |dlogp| all   the largest |log p_run - log p_ref| over every position and every
//             token: the strict bound. Random weights give logits of moderate spread (no
//             token's probability below ~1e-16), so the whole tail is well inside float32
//             and this is not swamped by tokens beyond a float's reach.
//   max |dlogp| top   the same over each position's 10 most likely reference tokens: what
//             sampling sees.
//   top-1     how often the run's most likely token is the reference's.
//
// Reading them: F16 keys and values alone, which both sides keep, cost about 2e-6 of mean KL
// and 0.02 of |dlogp| on this model (the float64 reference with its keys and values rounded
// to F16). llama.cpp's Q4_0 products quantize the activations to Q8_0 (8 bits in blocks of
// 32), which alone gives the reference ~6e-3 of mean KL over the first 512 positions; that
// is the bulk of llama.cpp's figures. The whole run takes about three minutes on 15 threads
// (most of it the scalar decode and llama.cpp's probability maps).
import {spawnSync} from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {createRequire} from "node:module";
import {fileURLToPath} from "node:url";
import {GGML, writeQwen3Gguf} from "./gguf.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const npmRoot = path.join(here, "../../tools/npm");
const require = createRequire(path.join(npmRoot, "package.json"));
const python = "/usr/bin/python3";
const numpyScript = path.join(here, "accuracy_vs_llama_cpp.py");
const allVariants = ["scalar", "avx2", "avxvnni", "avx512"];
const llamaBatch = 512;
const leastContext = 4096;  // the chat engine's cache; more when the sequence is longer

function parseArguments() {
    const args = process.argv.slice(2);
    const options = {binary: null, variants: allVariants, positions: 3000, short: 40, decode: null,
        llamaDecode: null, threads: 8, seed: 1, scratch: os.tmpdir(), keep: false};
    for (let i = 0; i < args.length; ++i) {
        const a = args[i];
        if (a === "--variants") options.variants = args[++i].split(",");
        else if (a === "--positions") options.positions = Number(args[++i]);
        else if (a === "--short") options.short = Number(args[++i]);
        else if (a === "--decode") options.decode = Number(args[++i]);
        else if (a === "--llama-decode") options.llamaDecode = Number(args[++i]);
        else if (a === "--threads") options.threads = Number(args[++i]);
        else if (a === "--seed") options.seed = Number(args[++i]);
        else if (a === "--scratch") options.scratch = args[++i];
        else if (a === "--keep") options.keep = true;
        else if (a.startsWith("--")) throw new Error("unknown option " + a);
        else options.binary = a;
    }
    options.short = Math.min(options.short, options.positions);
    options.decode = Math.min(options.decode ?? options.positions, options.positions);
    options.llamaDecode = Math.min(options.llamaDecode ?? options.short, options.positions);
    return options;
}

function run(command, args, env = {}) {
    const child = spawnSync(command, args, {encoding: "utf8", maxBuffer: 1 << 26, env: {...process.env, ...env}});
    if (child.status !== 0)
        throw new Error(`${path.basename(command)} ${args.join(" ")} failed (${child.status ?? child.signal}):\n` +
            child.stderr + child.stdout);
    return child.stdout;
}

function cpuDescription() {
    const info = fs.readFileSync("/proc/cpuinfo", "utf8");
    const field = (name) => info.match(new RegExp(`^${name}\\s*:\\s*(.*)$`, "m"))?.[1];
    const model = `${field("model name") ?? os.cpus()[0]?.model ?? "unknown"} (family ${field("cpu family")}, ` +
        `model ${field("model")}, stepping ${field("stepping")})`;
    const flags = new Set((info.match(/^flags\s*:\s*(.*)$/m)?.[1] ?? "").split(/\s+/));
    const shown = ["avx2", "fma", "f16c", "avx_vnni", "avx512f", "avx512bw", "avx512vl", "avx512_vnni"]
        .filter((f) => flags.has(f));
    return `${model}, ${os.cpus().length} hardware threads (${shown.join(" ")})`;
}

// ---- llama.cpp ----

// Every position's next-token probabilities [positions, vocabulary] through the batch
// (prompt) path, then the first `decode` positions one token per evaluation.
async function llamaProbabilities({ggufPath, tokens, vocabulary, decode, threads, promptOut, decodeOut}) {
    const {getLlama} = await import(require.resolve("node-llama-cpp"));
    const logs = [];
    const llama = await getLlama({gpu: false, build: "never", maxThreads: threads, logLevel: "info",
        logger: (level, message) => logs.push(message)});
    const model = await llama.loadModel({modelPath: ggufPath, gpuLayers: 0});
    const context = await model.createContext({contextSize: Math.max(leastContext, tokens.length), batchSize: llamaBatch, threads, sequences: 1,
        experimentalKvCacheKeyType: "F16", experimentalKvCacheValueType: "F16"});
    const sequence = context.getSequence();
    const wanted = {generateNext: {probabilities: true, options: {temperature: 0}}};
    let worstSum = 0;
    const evaluate = async (part, rows, firstRow) => {
        const outputs = await sequence.controlledEvaluate(part.map((t) => [t, wanted]));
        outputs.forEach((output, i) => {
            const probabilities = output?.next?.probabilities;
            if (!probabilities || probabilities.size !== vocabulary)
                throw new Error(`llama.cpp gave ${probabilities?.size} probabilities at position ` +
                    `${firstRow + i}, not the vocabulary's ${vocabulary}`);
            const row = rows.subarray((firstRow + i) * vocabulary, (firstRow + i + 1) * vocabulary);
            let sum = 0;
            for (const [token, p] of probabilities) {
                row[token] = p;
                sum += p;
            }
            worstSum = Math.max(worstSum, Math.abs(sum - 1));
        });
    };
    const prompt = new Float32Array(tokens.length * vocabulary);
    let start = process.hrtime.bigint();
    for (let done = 0; done < tokens.length; done += llamaBatch)
        await evaluate(tokens.slice(done, done + llamaBatch), prompt, done);
    const promptSeconds = Number(process.hrtime.bigint() - start) / 1e9;
    fs.writeFileSync(promptOut, prompt);

    await sequence.clearHistory();
    const decoded = new Float32Array(decode * vocabulary);
    start = process.hrtime.bigint();
    for (let i = 0; i < decode; ++i)
        await evaluate([tokens[i]], decoded, i);
    const decodeSeconds = Number(process.hrtime.bigint() - start) / 1e9;
    fs.writeFileSync(decodeOut, decoded);

    // "auto" is resolved when the graph is built; llama.cpp logs the outcome.
    const resolved = logs.map((m) => m.match(/Flash Attention (enabled|disabled)/)?.[1]).filter(Boolean).pop();
    const requested = logs.map((m) => m.match(/flash_attn\s*=\s*(\w+)/)?.[1]).filter(Boolean).pop();
    const flash = resolved ? `${resolved}${requested === "auto" ? " (auto)" : ""}` : requested;
    const repacked = logs.some((m) => /CPU_REPACK model buffer/.test(m));
    const kvTypes = logs.map((m) => m.match(/K \((\w+)\):.*V \((\w+)\)/)).filter(Boolean).pop();
    const result = {
        version: JSON.parse(fs.readFileSync(path.join(npmRoot, "node_modules/node-llama-cpp/package.json"))).version,
        release: llama.llamaCppRelease?.release, buildType: llama.buildType, systemInfo: llama.systemInfo,
        contextSize: context.contextSize, repacked, flashAttention: flash ?? String(context.flashAttention),
        kvCache: kvTypes ? `K ${kvTypes[1]}, V ${kvTypes[2]}` : "F16 requested", worstSum, promptSeconds,
        decodeSeconds,
    };
    await context.dispose();
    await model.dispose();
    await llama.dispose();
    return result;
}

// ---- ours ----

// Runs velmio_accuracy_logits capped at each variant; a variant this CPU lacks falls back
// to a narrower one already run, and is skipped.
function runOurs(options, scratch) {
    const runs = [];
    const seen = new Set();
    for (const variant of options.variants) {
        const promptOut = path.join(scratch, `ours-${variant}-prompt.f32`);
        const decodeOut = path.join(scratch, `ours-${variant}-decode.f32`);
        const out = run(options.binary, [path.join(scratch, "model"), path.join(scratch, "tokens.i32"), promptOut,
            decodeOut, "--decode", String(options.decode), "--threads", String(options.threads)],
        {VELMIO_CPU: variant});
        const kernels = out.match(/^kernels: (.*)$/m)[1];
        if (seen.has(kernels)) {
            console.log(`ours: VELMIO_CPU=${variant} runs the ${kernels} kernels already measured: this CPU lacks ` +
                `${variant}; skipped`);
            for (const file of [promptOut, decodeOut]) fs.rmSync(file, {force: true});
            continue;
        }
        seen.add(kernels);
        const seconds = (re) => Number(out.match(re)[1]);
        runs.push({variant, kernels, promptOut, decodeOut, promptSeconds: seconds(/^prompt: .* ([\d.]+) s$/m),
            decodeSeconds: seconds(/^decode: .* ([\d.]+) s$/m)});
    }
    return runs;
}

// ---- table ----

function table(rows) {
    const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => r[c].length)));
    return rows.map((r) => r.map((cell, c) => (c < 2 ? cell.padEnd(widths[c]) : cell.padStart(widths[c])))
        .join("  ").trimEnd()).join("\n");
}

const exp = (v) => v.toExponential(2);

async function main() {
    const options = parseArguments();
    if (!options.binary) {
        console.error("usage: accuracy_vs_llama_cpp.mjs VELMIO_ACCURACY_LOGITS [--variants LIST] [--positions N] " +
            "[--short N] [--decode N] [--llama-decode N] [--threads N] [--seed N] [--scratch DIR] [--keep]");
        process.exit(2);
    }
    options.binary = path.resolve(options.binary);
    const scratch = fs.mkdtempSync(path.join(options.scratch, "velmio-accuracy-"));
    try {
        let start = Date.now();
        run(python, [numpyScript, "prepare", scratch, "--positions", String(options.positions),
            "--seed", String(options.seed)]);
        const manifest = JSON.parse(fs.readFileSync(path.join(scratch, "gguf.json"), "utf8"));
        const shape = manifest.shape;
        const referenceSeconds = (Date.now() - start) / 1000;

        // The GGUF from the same bytes; check each tensor is where and as big as gguf.mjs expects.
        const ggufPath = path.join(scratch, "model.gguf");
        const blob = fs.readFileSync(path.join(scratch, "gguf.bin"));
        const byName = new Map(manifest.tensors.map((t) => [t.name, t]));
        writeQwen3Gguf(ggufPath, shape, (tensor, write) => {
            const source = byName.get(tensor.name);
            if (!source || source.type !== (tensor.type === GGML.Q4_0 ? "Q4_0" : "F32")
                || source.dims.join() !== tensor.dims.join())
                throw new Error(`tensor ${tensor.name}: the numpy side wrote ${JSON.stringify(source)}`);
            write(blob, source.offset, source.bytes);
        });

        const tokenBytes = fs.readFileSync(path.join(scratch, "tokens.i32"));
        const tokens = Array.from({length: tokenBytes.length / 4}, (_, i) => tokenBytes.readInt32LE(4 * i));
        const ours = runOurs(options, scratch);
        const llama = await llamaProbabilities({ggufPath, tokens, vocabulary: shape.vocabulary,
            decode: options.llamaDecode, threads: options.threads, promptOut: path.join(scratch, "llama-prompt.f32"),
            decodeOut: path.join(scratch, "llama-decode.f32")});

        const lengths = [...new Set([options.short, tokens.length])];
        const decodeLengths = [...new Set([options.short, options.decode])].filter((n) => n <= options.decode);
        const runs = [];
        for (const o of ours) {
            runs.push({label: `ours prompt|${o.kernels}`, file: o.promptOut, format: "logits", rows: tokens.length,
                lengths});
            runs.push({label: `ours decode|${o.kernels}`, file: o.decodeOut, format: "logits", rows: options.decode,
                lengths: decodeLengths});
        }
        const ggml = llama.repacked ? "ggml-cpu, repacked Q4_0" : "ggml-cpu";
        runs.push({label: `llama.cpp batch|${ggml}`, file: path.join(scratch, "llama-prompt.f32"),
            format: "probabilities", rows: tokens.length, lengths});
        runs.push({label: `llama.cpp decode|${ggml}`, file: path.join(scratch, "llama-decode.f32"),
            format: "probabilities", rows: options.llamaDecode,
            lengths: [...new Set([options.short, options.llamaDecode])].filter((n) => n <= options.llamaDecode)});
        const runsFile = path.join(scratch, "runs.json");
        fs.writeFileSync(runsFile, JSON.stringify(runs.filter((r) => r.rows > 0 && r.lengths.length > 0)));
        const compared = JSON.parse(run(python, [numpyScript, "compare", scratch, runsFile]));

        const s = shape;
        console.log(`Next-token accuracy against a float64 numpy reference on identical 4-bit weights`);
        console.log(`model: random Qwen3, hidden ${s.hidden}, intermediate ${s.intermediate}, ${s.layers} layers, ` +
            `${s.heads} query / ${s.kvHeads} kv heads of ${s.headDim}, q/k norms, rope theta ${s.ropeTheta}, ` +
            `vocabulary ${s.vocabulary}, head tied to the embedding; Q4_0 weights (one d per 64), F32 norms`);
        console.log(`sequence: ${tokens.length} random token ids (seed ${options.seed}); reference entropy ` +
            `${compared.results.find((r) => r.length === tokens.length).referenceEntropy.toFixed(2)} nats a ` +
            `position on average (reference built in ${referenceSeconds.toFixed(0)} s)`);
        console.log(`CPU: ${cpuDescription()}`);
        console.log(`ours: ${options.binary}; prompt path in steps of 256 with every position's logits, ` +
            `decode path one token per forward; F16 keys and values; ${options.threads} threads`);
        console.log(`llama.cpp: node-llama-cpp ${llama.version} (llama.cpp ${llama.release}, ${llama.buildType} CPU ` +
            `build); batches of ${llamaBatch} (controlledEvaluate), decode one token per evaluation; KV cache ` +
            `${llama.kvCache}; flash attention ${llama.flashAttention}; context ${llama.contextSize}; ` +
            `${options.threads} threads`);
        console.log(`llama.cpp system info: ${llama.systemInfo}`);
        console.log(`llama.cpp probabilities: every token of the vocabulary, largest |sum - 1| ${exp(llama.worstSum)}`);
        console.log("");
        const header = ["run", "kernels", "positions", "mean KL", "max KL", "max |dlogp| all",
            `max |dlogp| top-${compared.top}`, "top-1"];
        const rows = [header];
        for (const r of compared.results) {
            const [name, kernels] = r.label.split("|");
            // The mean KL is the figure ours and llama.cpp's are held to: one digit more.
            rows.push([name, kernels, String(r.length), r.meanKl.toExponential(3), exp(r.maxKl), exp(r.maxAbsLogProbError),
                exp(r.maxAbsLogProbErrorTop), `${(100 * r.top1Agreement).toFixed(1)}%`]);
        }
        console.log(table(rows));
        console.log("");
        console.log("KL in nats; |dlogp| = |log p_run - log p_reference|, the largest over the positions and over " +
            `every token (all) or each position's ${compared.top} most likely reference tokens (top-${compared.top}).`);
        const timing = ours.map((o) => `${o.kernels} prompt ${o.promptSeconds.toFixed(2)} s, decode ` +
            `${o.decodeSeconds.toFixed(2)} s`).join("; ");
        console.log(`time: ours ${timing}; llama.cpp batch ${llama.promptSeconds.toFixed(2)} s, decode ` +
            `${llama.decodeSeconds.toFixed(2)} s (with the probability maps)`);
    } finally {
        if (options.keep) console.log(`scratch kept: ${scratch}`);
        else fs.rmSync(scratch, {recursive: true, force: true});
    }
}

await main();
