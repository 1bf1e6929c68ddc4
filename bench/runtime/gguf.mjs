// A GGUF (version 3, little-endian) writer for the benches that run llama.cpp on weights
// they make: compare_llama_cpp.mjs (random Q4_0 weights of the Qwen3 shapes) and
// accuracy_vs_llama_cpp.mjs (the same weights as our 4-bit folder).
//
//   import {writeQwen3Gguf} from "./gguf.mjs";
//   writeQwen3Gguf(file, shape, (tensor, write) => { ... write(buffer) ... });
//
// The callback gives each tensor's bytes in order, in as many buffers as it likes, exactly
// tensor.bytes of them: for Q4_0, blocks of 32 values as an f16 d and 16 bytes whose byte j
// holds q[j] in its low nibble and q[j + 16] in its high one (value d * (q - 8)); for F32,
// the floats. A tensor's dims are ggml's, the contiguous one first: [cols, rows].
import fs from "node:fs";

export const GGUF = {UINT32: 4, INT32: 5, FLOAT32: 6, BOOL: 7, STRING: 8, ARRAY: 9};
export const GGML = {F32: 0, F16: 1, Q4_0: 2};

// Bytes of `count` values of a ggml type.
export function tensorBytes(type, count) {
    switch (type) {
    case GGML.F32: return 4 * count;
    case GGML.F16: return 2 * count;
    case GGML.Q4_0:
        if (count % 32 !== 0) throw new Error(`Q4_0 needs a multiple of 32 values, not ${count}`);
        return (count / 32) * 18;
    default: throw new Error("ggml type " + type);
    }
}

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

// Writes a GGUF file. metadata: [key, GGUF type, value] (an ARRAY's value is [element type,
// items]), which should hold "general.alignment" (32 if not); tensors: {name, dims, type};
// data(tensor, write) writes each tensor's bytes.
export function writeGguf(file, metadata, tensors, data) {
    const alignment = metadata.find(([key]) => key === "general.alignment")?.[2] ?? 32;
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
    const align = (n) => Math.ceil(n / alignment) * alignment;
    let offset = 0;
    const placed = tensors.map((t) => {
        const bytes = tensorBytes(t.type, t.dims.reduce((a, b) => a * b, 1));
        const entry = {...t, bytes, offset};
        offset = align(offset + bytes);
        header.string(t.name);
        header.u32(t.dims.length);
        for (const d of t.dims) header.u64(d);
        header.u32(t.type);
        header.u64(entry.offset);
        return entry;
    });
    const head = header.buffer();
    const fd = fs.openSync(file, "w");
    try {
        fs.writeSync(fd, head);
        fs.writeSync(fd, Buffer.alloc(align(head.length) - head.length));
        let written = 0;
        for (const t of placed) {
            if (written < t.offset) {
                fs.writeSync(fd, Buffer.alloc(t.offset - written));
                written = t.offset;
            }
            let given = 0;
            data(t, (buffer, start = 0, length = buffer.length - start) => {
                fs.writeSync(fd, buffer, start, length);
                given += length;
            });
            if (given !== t.bytes) throw new Error(`tensor ${t.name}: ${given} bytes given, ${t.bytes} expected`);
            written += t.bytes;
        }
    } finally {
        fs.closeSync(fd);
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

// The tensors of a Qwen3 dense model in llama.cpp's names, in the order written: the
// embedding, each layer's norms then projections, the output norm. No output.weight: the
// head is tied to token_embd, as in Qwen3 0.6B and 1.7B.
export function qwen3Tensors(shape) {
    const q = shape.heads * shape.headDim;
    const kv = shape.kvHeads * shape.headDim;
    const tensors = [];
    const quantized = (name, rows, cols) => tensors.push({name, dims: [cols, rows], type: GGML.Q4_0});
    const vector = (name, size) => tensors.push({name, dims: [size], type: GGML.F32});
    quantized("token_embd.weight", shape.vocabulary, shape.hidden);
    for (let i = 0; i < shape.layers; ++i) {
        const p = `blk.${i}.`;
        vector(p + "attn_norm.weight", shape.hidden);
        vector(p + "ffn_norm.weight", shape.hidden);
        vector(p + "attn_q_norm.weight", shape.headDim);
        vector(p + "attn_k_norm.weight", shape.headDim);
        quantized(p + "attn_q.weight", q, shape.hidden);
        quantized(p + "attn_k.weight", kv, shape.hidden);
        quantized(p + "attn_v.weight", kv, shape.hidden);
        quantized(p + "attn_output.weight", shape.hidden, q);
        quantized(p + "ffn_gate.weight", shape.intermediate, shape.hidden);
        quantized(p + "ffn_up.weight", shape.intermediate, shape.hidden);
        quantized(p + "ffn_down.weight", shape.hidden, shape.intermediate);
    }
    vector("output_norm.weight", shape.hidden);
    return tensors;
}

// A Qwen3 GGUF of `shape`: {name, hidden, intermediate, layers, heads, kvHeads, headDim,
// vocabulary, ropeTheta (1e6), normEps (1e-6), specialTokens (the id of <|endoftext|>, which
// <|im_start|> and <|im_end|> follow; default the vocabulary's last three)}. The vocabulary
// is the 256 byte tokens, then placeholders, with no merges. data: as for writeGguf.
export function writeQwen3Gguf(file, shape, data) {
    const special = shape.specialTokens ?? shape.vocabulary - 3;
    const tokens = byteTokens();
    for (let i = tokens.length; i < shape.vocabulary; ++i) tokens.push(`<t${i}>`);
    tokens[special] = "<|endoftext|>";
    tokens[special + 1] = "<|im_start|>";
    tokens[special + 2] = "<|im_end|>";
    const tokenTypes = tokens.map((_, i) => (i >= special && i <= special + 2 ? 3 : 1));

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
        [`${arch}.attention.key_length`, GGUF.UINT32, shape.headDim],
        [`${arch}.attention.value_length`, GGUF.UINT32, shape.headDim],
        [`${arch}.rope.freq_base`, GGUF.FLOAT32, shape.ropeTheta ?? 1e6],
        [`${arch}.attention.layer_norm_rms_epsilon`, GGUF.FLOAT32, shape.normEps ?? 1e-6],
        ["tokenizer.ggml.model", GGUF.STRING, "gpt2"],
        ["tokenizer.ggml.pre", GGUF.STRING, "qwen2"],
        ["tokenizer.ggml.tokens", GGUF.ARRAY, [GGUF.STRING, tokens]],
        ["tokenizer.ggml.token_type", GGUF.ARRAY, [GGUF.INT32, tokenTypes]],
        ["tokenizer.ggml.merges", GGUF.ARRAY, [GGUF.STRING, []]],
        ["tokenizer.ggml.eos_token_id", GGUF.UINT32, special + 2],
        ["tokenizer.ggml.padding_token_id", GGUF.UINT32, special],
        ["tokenizer.ggml.bos_token_id", GGUF.UINT32, special],
        ["tokenizer.ggml.add_bos_token", GGUF.BOOL, false],
    ];
    writeGguf(file, metadata, qwen3Tensors(shape), data);
}
