#!/usr/bin/python3
"""The numpy half of accuracy_vs_llama_cpp.mjs (which runs it; see the usage there).

  accuracy_vs_llama_cpp.py prepare SCRATCH [--positions N] [--seed S]
      Draws random Qwen3 weights once and writes, from the same arrays:
        SCRATCH/model/           our 4-bit folder: config.json + model.safetensors
        SCRATCH/gguf.json, .bin  the GGUF's shape and its tensors' bytes (Q4_0 and F32), which
                                 gguf.mjs turns into a file for llama.cpp
        SCRATCH/tokens.i32       N random token ids (int32)
        SCRATCH/reference.f64    the float64 reference's next-token log-probabilities [N, vocab]
  accuracy_vs_llama_cpp.py compare SCRATCH RUNS_JSON
      RUNS_JSON: [{"label", "file", "format": "logits" | "probabilities", "rows", "lengths"}];
      prints one JSON object of figures per run and length.

Every quantized matrix is stored the way Q4_0 holds it: per group of 64 inputs one half float
d, and codes q in 0..15 with w = d * (q - 8). llama.cpp gets the group as two Q4_0 blocks of 32
sharing that d; our folder gets scale = d and bias = -8 * d (F16, both exact), so both sides
hold the very same weights. Norm weights are F32 on both sides. The output head is tied to the
embedding (as in Qwen3 0.6B and 1.7B; no lm_head, no output.weight), quantized alike.
"""
import argparse
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "runtime", "fixtures"))
from make_tiny_qwen3 import write_safetensors  # noqa: E402

# The shape: Qwen3's attention layout (head_dim 128, q width twice the hidden size, two
# query heads per kv head, q/k norms, rope theta 1e6) at a width whose float64 reference runs
# 3,000 positions in seconds. 4 layers, 4096 tokens, ~14M weights.
SHAPE = {
    "name": "qwen3-accuracy-shape",
    "hidden": 512,
    "intermediate": 1536,
    "layers": 4,
    "heads": 8,
    "kvHeads": 4,
    "headDim": 128,
    "vocabulary": 4096,
    "ropeTheta": 1e6,
    "normEps": 1e-6,
}
GROUP = 64
WEIGHTS_SEED = 20240607


def rms_norm(x, weight, eps):
    return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps) * weight


def rope(x, positions, theta):
    """x [L, heads, dims]; rotate-half pairs (i, i + dims/2), as Qwen3 (NEOX in llama.cpp)."""
    dims = x.shape[-1]
    half = dims // 2
    freqs = theta ** (-2.0 * np.arange(half, dtype=np.float64) / dims)
    angles = positions[:, None] * freqs[None, :]
    cos = np.cos(angles)[:, None, :]
    sin = np.sin(angles)[:, None, :]
    a, b = x[..., :half], x[..., half:]
    return np.concatenate([a * cos - b * sin, b * cos + a * sin], axis=-1)


def log_softmax(logits):
    shifted = logits - logits.max(axis=-1, keepdims=True)
    return shifted - np.log(np.exp(shifted).sum(axis=-1, keepdims=True))


def reference_log_probs(model, tokens, s):
    """The float64 forward pass over the dequantized weights: next-token log-probabilities
    at every position of `tokens` under causal attention."""
    length = len(tokens)
    heads, kv_heads, head_dim, eps = s["heads"], s["kvHeads"], s["headDim"], s["normEps"]
    group = heads // kv_heads
    positions = np.arange(length, dtype=np.float64)
    causal = np.tril(np.ones((length, length), dtype=bool))
    h = model["embed"][tokens]
    for layer in model["layers"]:
        a = rms_norm(h, layer["input_norm"], eps)
        q = (a @ layer["q"].T).reshape(length, heads, head_dim)
        k = (a @ layer["k"].T).reshape(length, kv_heads, head_dim)
        v = (a @ layer["v"].T).reshape(length, kv_heads, head_dim)
        q = rope(rms_norm(q, layer["q_norm"], eps), positions, s["ropeTheta"])
        k = rope(rms_norm(k, layer["k_norm"], eps), positions, s["ropeTheta"])
        out = np.empty((length, heads, head_dim))
        for head in range(heads):
            kv = head // group
            scores = q[:, head, :] @ k[:, kv, :].T / np.sqrt(head_dim)
            scores = np.where(causal, scores, -np.inf)
            scores = np.exp(scores - scores.max(axis=1, keepdims=True))
            scores /= scores.sum(axis=1, keepdims=True)
            out[:, head, :] = scores @ v[:, kv, :]
        h = h + out.reshape(length, -1) @ layer["o"].T
        m = rms_norm(h, layer["post_norm"], eps)
        gate = m @ layer["gate"].T
        h = h + ((gate / (1.0 + np.exp(-gate))) * (m @ layer["up"].T)) @ layer["down"].T
    return log_softmax(rms_norm(h, model["norm"], eps) @ model["embed"].T)


def quantize_q4(weights):
    """[rows, cols] float -> (codes uint8 [rows, cols] in 0..15, d float16 [rows, cols/64]) with
    w = d * (q - 8): Q4_0's rule (the value of largest magnitude is -8 d) over groups of 64."""
    rows, cols = weights.shape
    groups = weights.astype(np.float64).reshape(rows, cols // GROUP, GROUP)
    largest = np.take_along_axis(groups, np.abs(groups).argmax(axis=2)[:, :, None], axis=2)[:, :, 0]
    d = (largest / -8.0).astype(np.float16)
    assert np.all(np.abs(d.astype(np.float64)) >= 2.0**-14), "a scale would be a subnormal half float"
    codes = np.clip(np.rint(groups / d.astype(np.float64)[:, :, None]) + 8, 0, 15).astype(np.uint8)
    return codes.reshape(rows, cols), d


def dequantize_q4(codes, d):
    rows, cols = codes.shape
    values = (codes.astype(np.float64).reshape(rows, cols // GROUP, GROUP) - 8.0) * d.astype(np.float64)[:, :, None]
    return values.reshape(rows, cols)


def ours_tensors(name, codes, d):
    """Our loader's triplet: U32 words of eight codes (first code in the low bits), F16 scales
    and biases per group of 64."""
    rows, cols = codes.shape
    c = codes.astype(np.uint32).reshape(rows, cols // 8, 8)
    packed = np.zeros((rows, cols // 8), dtype=np.uint32)
    for k in range(8):
        packed |= c[:, :, k] << np.uint32(4 * k)
    bias = (d.astype(np.float32) * np.float32(-8.0)).astype(np.float16)
    assert np.array_equal(bias.astype(np.float64), -8.0 * d.astype(np.float64)), "-8 d is not exact in F16"
    return [(name + ".weight", "U32", packed), (name + ".scales", "F16", d), (name + ".biases", "F16", bias)]


def q4_0_bytes(codes, d):
    """Q4_0 blocks of 32 of a [rows, cols] matrix (GGUF dims [cols, rows]): per block the half d
    (both blocks of a 64-group share it) and 16 bytes, byte j = q[j] | q[j + 16] << 4."""
    rows, cols = codes.shape
    blocks = codes.reshape(rows, cols // 32, 32)
    qs = (blocks[:, :, :16] | (blocks[:, :, 16:] << 4)).astype(np.uint8)
    scales = np.repeat(d, 2, axis=1).astype("<f2").view(np.uint8).reshape(rows, cols // 32, 2)
    return np.concatenate([scales, qs], axis=2).tobytes()


def prepare(scratch, positions, seed):
    s = SHAPE
    hidden, inter, heads, kv_heads, head_dim = s["hidden"], s["intermediate"], s["heads"], s["kvHeads"], s["headDim"]
    rng = np.random.default_rng(WEIGHTS_SEED)
    ours = []  # (name, dtype, array) for model.safetensors
    gguf = []  # (name, type, dims, bytes) for the GGUF
    model = {"layers": []}

    def matrix(our_name, gguf_name, rows, cols, std):
        codes, d = quantize_q4(rng.normal(0.0, std, (rows, cols)))
        ours.extend(ours_tensors(our_name, codes, d))
        gguf.append((gguf_name, "Q4_0", [cols, rows], q4_0_bytes(codes, d)))
        return dequantize_q4(codes, d)

    def vector(our_name, gguf_name, size, mean, std):
        # Values a bf16 holds, so that any float type would store them exactly; F32 on both sides.
        values = (mean + std * rng.normal(size=size)).astype(np.float32)
        values = (values.view(np.uint32) & np.uint32(0xFFFF0000)).view(np.float32)
        ours.append((our_name, "F32", values))
        gguf.append((gguf_name, "F32", [size], values.astype("<f4").tobytes()))
        return values.astype(np.float64)

    # Logits of a spread a trained model's next-token distributions have (std ~3.5), from the
    # tied head; projections of unit gain; q/k norms of ~1.3 for attention sharper than uniform.
    model["embed"] = matrix("model.embed_tokens", "token_embd.weight", s["vocabulary"], hidden, 3.5 / np.sqrt(hidden))
    for i in range(s["layers"]):
        p, g = "model.layers.%d." % i, "blk.%d." % i
        model["layers"].append({
            "input_norm": vector(p + "input_layernorm.weight", g + "attn_norm.weight", hidden, 1.0, 0.1),
            "post_norm": vector(p + "post_attention_layernorm.weight", g + "ffn_norm.weight", hidden, 1.0, 0.1),
            "q_norm": vector(p + "self_attn.q_norm.weight", g + "attn_q_norm.weight", head_dim, 1.3, 0.2),
            "k_norm": vector(p + "self_attn.k_norm.weight", g + "attn_k_norm.weight", head_dim, 1.3, 0.2),
            "q": matrix(p + "self_attn.q_proj", g + "attn_q.weight", heads * head_dim, hidden, 1 / np.sqrt(hidden)),
            "k": matrix(p + "self_attn.k_proj", g + "attn_k.weight", kv_heads * head_dim, hidden, 1 / np.sqrt(hidden)),
            "v": matrix(p + "self_attn.v_proj", g + "attn_v.weight", kv_heads * head_dim, hidden, 1 / np.sqrt(hidden)),
            "o": matrix(p + "self_attn.o_proj", g + "attn_output.weight", hidden, heads * head_dim,
                        1 / np.sqrt(heads * head_dim)),
            "gate": matrix(p + "mlp.gate_proj", g + "ffn_gate.weight", inter, hidden, 1 / np.sqrt(hidden)),
            "up": matrix(p + "mlp.up_proj", g + "ffn_up.weight", inter, hidden, 1 / np.sqrt(hidden)),
            "down": matrix(p + "mlp.down_proj", g + "ffn_down.weight", hidden, inter, 1 / np.sqrt(inter)),
        })
    model["norm"] = vector("model.norm.weight", "output_norm.weight", hidden, 1.0, 0.1)

    folder = os.path.join(scratch, "model")
    os.makedirs(folder, exist_ok=True)
    write_safetensors(os.path.join(folder, "model.safetensors"), ours)
    quantization = {"group_size": GROUP, "bits": 4, "mode": "affine"}
    config = {
        "architectures": ["Qwen3ForCausalLM"], "model_type": "qwen3", "hidden_size": hidden,
        "intermediate_size": inter, "num_hidden_layers": s["layers"], "num_attention_heads": heads,
        "num_key_value_heads": kv_heads, "head_dim": head_dim, "vocab_size": s["vocabulary"],
        "rms_norm_eps": s["normEps"], "rope_theta": s["ropeTheta"], "hidden_act": "silu", "attention_bias": False,
        "tie_word_embeddings": True, "eos_token_id": s["vocabulary"] - 1, "max_position_embeddings": 40960,
        "quantization": quantization,
    }
    with open(os.path.join(folder, "config.json"), "w") as out:
        json.dump(config, out, indent=2)

    manifest = {"shape": s, "tensors": []}
    offset = 0
    with open(os.path.join(scratch, "gguf.bin"), "wb") as out:
        for name, kind, dims, data in gguf:
            manifest["tensors"].append({"name": name, "type": kind, "dims": dims, "offset": offset, "bytes": len(data)})
            out.write(data)
            offset += len(data)
    with open(os.path.join(scratch, "gguf.json"), "w") as out:
        json.dump(manifest, out, indent=1)

    tokens = np.random.default_rng(seed).integers(0, s["vocabulary"], positions).astype(np.int32)
    tokens.astype("<i4").tofile(os.path.join(scratch, "tokens.i32"))
    reference_log_probs(model, tokens, s).astype("<f8").tofile(os.path.join(scratch, "reference.f64"))


def compare(scratch, runs_file, top=10):
    """Per run and length: the mean over positions of KL(reference || run) in nats, the largest
    |log p_run - log p_ref| over every position and token and over each position's `top` most
    likely reference tokens, and how often the argmax agrees."""
    vocab = SHAPE["vocabulary"]
    reference = np.fromfile(os.path.join(scratch, "reference.f64"), dtype="<f8").reshape(-1, vocab)
    with open(runs_file) as f:
        runs = json.load(f)
    results = []
    for run in runs:
        values = np.fromfile(run["file"], dtype="<f4").reshape(-1, vocab).astype(np.float64)
        if values.shape[0] != run["rows"]:
            raise SystemExit("%s holds %d rows, not %d" % (run["file"], values.shape[0], run["rows"]))
        if run["format"] == "probabilities":
            with np.errstate(divide="ignore"):
                log_probs = np.log(values)
        else:
            log_probs = log_softmax(values)
        for length in run["lengths"]:
            ref = reference[:length]
            got = log_probs[:length]
            p = np.exp(ref)
            kl = (p * (ref - got)).sum(axis=1)
            error = np.abs(got - ref)
            top_tokens = np.argsort(-ref, axis=1)[:, :top]
            results.append({
                "label": run["label"], "length": length,
                "meanKl": float(kl.mean()), "maxKl": float(kl.max()),
                "maxAbsLogProbError": float(error.max()),
                "maxAbsLogProbErrorTop": float(np.take_along_axis(error, top_tokens, axis=1).max()),
                "top1Agreement": float((got.argmax(axis=1) == ref.argmax(axis=1)).mean()),
                "referenceEntropy": float(-(p * ref).sum(axis=1).mean()),
            })
    json.dump({"top": top, "results": results}, sys.stdout)
    sys.stdout.write("\n")


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("prepare")
    p.add_argument("scratch")
    p.add_argument("--positions", type=int, default=3000)
    p.add_argument("--seed", type=int, default=1)
    c = sub.add_parser("compare")
    c.add_argument("scratch")
    c.add_argument("runs")
    args = parser.parse_args()
    if args.command == "prepare":
        prepare(args.scratch, args.positions, args.seed)
    else:
        compare(args.scratch, args.runs)


if __name__ == "__main__":
    main()
