#!/usr/bin/python3
"""Writes a tiny random idefics3 photo model folder in the file layout of the published
4-bit conversion (config.json, model.safetensors, preprocessor_config.json, tokenizer
files) and reference.safetensors with what an independent float64 numpy forward pass
makes of one random picture and a prompt: the image rows, the logits of every prompt
position and 16 greedy tokens with their logits.

Usage: make_tiny_smolvlm.py OUTPUT_FOLDER

Linear layers, embeddings and the connector are 4-bit affine groups of 64 (eight codes
per little-endian uint32, first code in the low bits) with F16 scales and biases; the
patch convolution ([out, ky, kx, in]), biases and norms are F16. The vision tower keeps
the real tile geometry (512 pixels, 16-pixel patches, scale factor 4: 64 rows per tile)
and the vocabulary keeps the real special-token ids, at small widths.
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from make_tiny_qwen3 import quantize_codes, write_safetensors  # noqa: E402

V_HIDDEN = 64
V_INTERMEDIATE = 128
V_LAYERS = 2
V_HEADS = 2
IMAGE = 512
PATCH = 16
SCALE = 4
V_EPS = 1e-6
T_HIDDEN = 64
T_INTERMEDIATE = 128
T_LAYERS = 2
T_HEADS = 2
T_KV_HEADS = 1
T_HEAD_DIM = 32
VOCAB = 49280
T_EPS = 1e-5
THETA = 100000.0
GROUP = 64
BITS = 4
IMAGE_TOKEN = 49190
FAKE_TOKEN = 49189
GLOBAL_TOKEN = 49152
END_OF_UTTERANCE = 49279
GENERATED = 16
SIDE = IMAGE // PATCH
TOKENS_PER_TILE = (SIDE // SCALE) ** 2


def to_f16(values):
    return np.ascontiguousarray(values, dtype=np.float32).astype(np.float16)


def quantize(weights):
    """[rows, cols] float32 -> packed uint32 [rows, cols/8], f16 scales and biases [rows, cols/64]."""
    packed, scale, bias = quantize_codes(weights, lambda values: to_f16(values).astype(np.float32))
    return packed, to_f16(scale), to_f16(bias)


def dequantize(packed, scale, bias):
    rows = packed.shape[0]
    codes = np.stack([(packed >> np.uint32(BITS * k)) & np.uint32(15) for k in range(8)], axis=2)
    codes = codes.reshape(rows, -1, GROUP).astype(np.float64)
    return (codes * scale.astype(np.float64)[:, :, None] + bias.astype(np.float64)[:, :, None]).reshape(rows, -1)


def layer_norm(x, weight, bias, eps):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * weight + bias


def rms_norm(x, weight):
    return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + T_EPS) * weight


def gelu_tanh(x):
    return 0.5 * x * (1 + np.tanh(np.sqrt(2 / np.pi) * (x + 0.044715 * x**3)))


def softmax(x):
    x = np.exp(x - x.max(axis=-1, keepdims=True))
    return x / x.sum(axis=-1, keepdims=True)


def vision_rows(model, pixels):
    """pixels [512, 512, 3] -> image rows [64, T_HIDDEN]."""
    conv = model["patch_weight"]  # [out, ky, kx, in]
    patches = pixels.reshape(SIDE, PATCH, SIDE, PATCH, 3).transpose(0, 2, 1, 3, 4).reshape(SIDE * SIDE, -1)
    x = patches @ conv.reshape(V_HIDDEN, -1).T + model["patch_bias"] + model["positions"]
    head = V_HIDDEN // V_HEADS
    for layer in model["vision"]:
        a = layer_norm(x, layer["n1w"], layer["n1b"], V_EPS)
        q = (a @ layer["q"].T + layer["qb"]).reshape(-1, V_HEADS, head)
        k = (a @ layer["k"].T + layer["kb"]).reshape(-1, V_HEADS, head)
        v = (a @ layer["v"].T + layer["vb"]).reshape(-1, V_HEADS, head)
        out = np.zeros_like(q)
        for h in range(V_HEADS):
            out[:, h, :] = softmax(q[:, h, :] @ k[:, h, :].T / np.sqrt(head)) @ v[:, h, :]
        x = x + out.reshape(-1, V_HIDDEN) @ layer["o"].T + layer["ob"]
        m = layer_norm(x, layer["n2w"], layer["n2b"], V_EPS)
        x = x + gelu_tanh(m @ layer["fc1"].T + layer["fc1b"]) @ layer["fc2"].T + layer["fc2b"]
    x = layer_norm(x, model["post_w"], model["post_b"], V_EPS)
    # Pixel shuffle as the reference code writes it: views and permutes of [h, w, c].
    s = SCALE
    g = x.reshape(SIDE, SIDE, V_HIDDEN)
    g = g.reshape(SIDE, SIDE // s, V_HIDDEN * s).transpose(1, 0, 2)
    g = g.reshape(SIDE // s, SIDE // s, V_HIDDEN * s * s).transpose(1, 0, 2)
    g = g.reshape(TOKENS_PER_TILE, V_HIDDEN * s * s)
    return g @ model["connector"].T


def rope(x, positions):
    half = T_HEAD_DIM // 2
    freqs = THETA ** (-2.0 * np.arange(half) / T_HEAD_DIM)
    angles = positions[:, None] * freqs[None, :]
    cos = np.cos(angles)[:, None, :]
    sin = np.sin(angles)[:, None, :]
    a, b = x[..., :half], x[..., half:]
    return np.concatenate([a * cos - b * sin, b * cos + a * sin], axis=-1)


def decode(model, tokens, rows):
    length = len(tokens)
    h = model["embed"][tokens].copy()
    h[np.array(tokens) == IMAGE_TOKEN] = rows
    positions = np.arange(length, dtype=np.float64)
    for layer in model["text"]:
        a = rms_norm(h, layer["input_norm"])
        q = rope((a @ layer["q"].T).reshape(length, T_HEADS, T_HEAD_DIM), positions)
        k = rope((a @ layer["k"].T).reshape(length, T_KV_HEADS, T_HEAD_DIM), positions)
        v = (a @ layer["v"].T).reshape(length, T_KV_HEADS, T_HEAD_DIM)
        out = np.zeros((length, T_HEADS, T_HEAD_DIM))
        mask = np.tril(np.ones((length, length), dtype=bool))
        for head in range(T_HEADS):
            kv = head // (T_HEADS // T_KV_HEADS)
            scores = np.where(mask, q[:, head, :] @ k[:, kv, :].T / np.sqrt(T_HEAD_DIM), -np.inf)
            out[:, head, :] = softmax(scores) @ v[:, kv, :]
        h = h + out.reshape(length, -1) @ layer["o"].T
        m = rms_norm(h, layer["post_norm"])
        gate = m @ layer["gate"].T
        h = h + ((gate / (1 + np.exp(-gate))) * (m @ layer["up"].T)) @ layer["down"].T
    return rms_norm(h, model["norm"]) @ model["head"].T


def write_tokenizer(folder):
    """A byte-level BPE over the 256 byte symbols and a few merges, with the photo model's
    special tokens at their real ids; the ids between are unused entries."""
    alphabet = [chr(c) for c in range(ord("!"), ord("~") + 1)] + [chr(c) for c in range(0xA1, 0xAD)] \
        + [chr(c) for c in range(0xAE, 0x100)]
    byte_symbols = list(alphabet)
    extra = 0
    for b in range(256):
        if chr(b) not in alphabet:
            byte_symbols.append(chr(256 + extra))
            extra += 1
    vocab = {}
    specials = {0: "<|endoftext|>", 1: "<|im_start|>", 2: "<|im_end|>"}
    next_id = 3
    for symbol in byte_symbols:
        vocab[symbol] = next_id
        next_id += 1
    merges = [("Ġ", "t"), ("h", "e"), ("Ġt", "he"), ("i", "n"), ("Ġ", "a"), ("e", "r")]
    for left, right in merges:
        vocab[left + right] = next_id
        next_id += 1
    while next_id < GLOBAL_TOKEN:
        vocab["<unused_%d>" % next_id] = next_id
        next_id += 1
    specials[GLOBAL_TOKEN] = "<global-img>"
    for r in range(1, 7):
        for c in range(1, 7):
            specials[GLOBAL_TOKEN + 1 + (r - 1) * 6 + (c - 1)] = "<row_%d_col_%d>" % (r, c)
    specials[FAKE_TOKEN] = "<fake_token_around_image>"
    specials[IMAGE_TOKEN] = "<image>"
    for i in range(IMAGE_TOKEN + 1, END_OF_UTTERANCE):
        specials[i] = "<reserved_%d>" % i
    specials[END_OF_UTTERANCE] = "<end_of_utterance>"
    for i, token in specials.items():
        vocab[token] = i
    added = [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False, "normalized": False,
              "special": True} for i, t in sorted(specials.items())]
    tokenizer = {
        "version": "1.0", "truncation": None, "padding": None, "added_tokens": added, "normalizer": None,
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Digits", "individual_digits": True},
            {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True}]},
        "post_processor": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": False, "use_regex": True},
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": None,
                  "end_of_word_suffix": None, "fuse_unk": False, "byte_fallback": False, "ignore_merges": False,
                  "vocab": vocab, "merges": [[a, b] for a, b in merges]},
    }
    with open(os.path.join(folder, "tokenizer.json"), "w") as out:
        json.dump(tokenizer, out, ensure_ascii=False)
    config = {"tokenizer_class": "GPT2Tokenizer", "bos_token": "<|im_start|>", "eos_token": "<end_of_utterance>",
              "unk_token": "<|endoftext|>", "pad_token": "<|im_end|>", "model_max_length": 8192,
              "added_tokens_decoder": {str(a["id"]): {k: v for k, v in a.items() if k != "id"} for a in added}}
    with open(os.path.join(folder, "tokenizer_config.json"), "w") as out:
        json.dump(config, out)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(26)
    files = []

    def quantized(name, rows, cols, std, bias=False):
        packed, scales, biases = quantize(rng.normal(0.0, std, (rows, cols)).astype(np.float32))
        files.extend([(name + ".weight", "U32", packed), (name + ".scales", "F16", scales),
                      (name + ".biases", "F16", biases)])
        w = dequantize(packed, scales, biases)
        return (w, half(name + ".bias", 0.1 * rng.normal(size=rows))) if bias else w

    def half(name, values):
        stored = to_f16(values)
        files.append((name, "F16", stored))
        return stored.astype(np.float64)

    def norm(name, size, with_bias=False):
        w = half(name + (".weight" if with_bias else ""), 1.0 + 0.1 * rng.normal(size=size))
        return (w, half(name + ".bias", 0.1 * rng.normal(size=size))) if with_bias else w

    model = {"vision": [], "text": []}
    vp = "vision_model."
    model["patch_weight"] = half(vp + "embeddings.patch_embedding.weight",
                                 rng.normal(0.0, 1.0 / np.sqrt(PATCH * PATCH * 3), (V_HIDDEN, PATCH, PATCH, 3)))
    model["patch_bias"] = half(vp + "embeddings.patch_embedding.bias", 0.1 * rng.normal(size=V_HIDDEN))
    model["positions"] = quantized(vp + "embeddings.position_embedding", SIDE * SIDE, V_HIDDEN, 0.5)
    for i in range(V_LAYERS):
        p = vp + "encoder.layers.%d." % i
        layer = {}
        layer["n1w"], layer["n1b"] = norm(p + "layer_norm1", V_HIDDEN, True)
        for short, name in (("q", "q_proj"), ("k", "k_proj"), ("v", "v_proj"), ("o", "out_proj")):
            layer[short], layer[short + "b"] = quantized(p + "self_attn." + name, V_HIDDEN, V_HIDDEN,
                                                         1.0 / np.sqrt(V_HIDDEN), bias=True)
        layer["n2w"], layer["n2b"] = norm(p + "layer_norm2", V_HIDDEN, True)
        layer["fc1"], layer["fc1b"] = quantized(p + "mlp.fc1", V_INTERMEDIATE, V_HIDDEN, 1.0 / np.sqrt(V_HIDDEN), True)
        layer["fc2"], layer["fc2b"] = quantized(p + "mlp.fc2", V_HIDDEN, V_INTERMEDIATE,
                                                1.0 / np.sqrt(V_INTERMEDIATE), True)
        model["vision"].append(layer)
    model["post_w"], model["post_b"] = norm(vp + "post_layernorm", V_HIDDEN, True)
    model["connector"] = quantized("connector.modality_projection.proj", T_HIDDEN, V_HIDDEN * SCALE * SCALE,
                                   1.0 / np.sqrt(V_HIDDEN * SCALE * SCALE))
    lp = "language_model."
    model["embed"] = quantized(lp + "embed_tokens", VOCAB, T_HIDDEN, 1.0)
    for i in range(T_LAYERS):
        p = lp + "layers.%d." % i
        model["text"].append({
            "input_norm": norm(p + "input_layernorm.weight", T_HIDDEN),
            "q": quantized(p + "self_attn.q_proj", T_HEADS * T_HEAD_DIM, T_HIDDEN, 1.0 / np.sqrt(T_HIDDEN)),
            "k": quantized(p + "self_attn.k_proj", T_KV_HEADS * T_HEAD_DIM, T_HIDDEN, 1.0 / np.sqrt(T_HIDDEN)),
            "v": quantized(p + "self_attn.v_proj", T_KV_HEADS * T_HEAD_DIM, T_HIDDEN, 1.0 / np.sqrt(T_HIDDEN)),
            "o": quantized(p + "self_attn.o_proj", T_HIDDEN, T_HEADS * T_HEAD_DIM, 4.0 / np.sqrt(T_HIDDEN)),
            "post_norm": norm(p + "post_attention_layernorm.weight", T_HIDDEN),
            "gate": quantized(p + "mlp.gate_proj", T_INTERMEDIATE, T_HIDDEN, 1.0 / np.sqrt(T_HIDDEN)),
            "up": quantized(p + "mlp.up_proj", T_INTERMEDIATE, T_HIDDEN, 1.0 / np.sqrt(T_HIDDEN)),
            "down": quantized(p + "mlp.down_proj", T_HIDDEN, T_INTERMEDIATE, 4.0 / np.sqrt(T_INTERMEDIATE)),
        })
    model["norm"] = norm(lp + "norm.weight", T_HIDDEN)
    model["head"] = quantized(lp + "lm_head", VOCAB, T_HIDDEN, 2.0 / np.sqrt(T_HIDDEN))
    rng.shuffle(files)
    write_safetensors(os.path.join(folder, "model.safetensors"), files)

    quantization = {"group_size": GROUP, "bits": BITS}
    config = {
        "architectures": ["Idefics3ForConditionalGeneration"], "model_type": "idefics3",
        "image_token_id": IMAGE_TOKEN, "scale_factor": SCALE, "tie_word_embeddings": False, "pad_token_id": 128002,
        "vocab_size": VOCAB, "quantization": quantization,
        "text_config": {"model_type": "llama", "hidden_size": T_HIDDEN, "intermediate_size": T_INTERMEDIATE,
                        "num_hidden_layers": T_LAYERS, "num_attention_heads": T_HEADS,
                        "num_key_value_heads": T_KV_HEADS, "head_dim": T_HEAD_DIM, "rms_norm_eps": T_EPS,
                        "rope_theta": THETA, "vocab_size": VOCAB, "hidden_act": "silu", "attention_bias": False,
                        "mlp_bias": False, "max_position_embeddings": 8192},
        "vision_config": {"model_type": "idefics3_vision", "hidden_size": V_HIDDEN, "intermediate_size": V_INTERMEDIATE,
                          "num_hidden_layers": V_LAYERS, "num_attention_heads": V_HEADS, "image_size": IMAGE,
                          "patch_size": PATCH, "num_channels": 3, "hidden_act": "gelu_pytorch_tanh",
                          "layer_norm_eps": V_EPS},
    }
    with open(os.path.join(folder, "config.json"), "w") as out:
        json.dump(config, out, indent=2)
    preprocessor = {"do_convert_rgb": True, "do_resize": True, "size": {"longest_edge": 2048},
                    "max_image_size": {"longest_edge": 512}, "do_image_splitting": True, "resample": 1,
                    "do_rescale": True, "rescale_factor": 1 / 255, "do_normalize": True,
                    "image_mean": [0.5, 0.5, 0.5], "image_std": [0.5, 0.5, 0.5], "do_pad": True,
                    "image_processor_type": "Idefics3ImageProcessor", "processor_class": "Idefics3Processor"}
    with open(os.path.join(folder, "preprocessor_config.json"), "w") as out:
        json.dump(preprocessor, out, indent=2)
    with open(os.path.join(folder, "processor_config.json"), "w") as out:
        json.dump({"image_seq_len": TOKENS_PER_TILE, "processor_class": "Idefics3Processor"}, out)
    write_tokenizer(folder)

    pixels = rng.uniform(-1.0, 1.0, (IMAGE, IMAGE, 3)).astype(np.float32)
    rows = vision_rows(model, pixels.astype(np.float64))
    prompt = [1, 3000, 87, FAKE_TOKEN, GLOBAL_TOKEN] + [IMAGE_TOKEN] * TOKENS_PER_TILE + [FAKE_TOKEN, 4242, 77,
                                                                                         END_OF_UTTERANCE, 198, 55]
    tokens = list(prompt)
    prompt_logits = decode(model, tokens, rows)
    logits = [prompt_logits[-1]]
    while len(tokens) < len(prompt) + GENERATED:
        tokens.append(int(np.argmax(logits[-1])))
        logits.append(decode(model, tokens, rows)[-1])
    # Each greedy choice leads its runner-up by far more than a runtime with 8-bit prompt
    # activations is off (a few hundredths), so the tokens test the runtime, not a near tie.
    margins = [np.diff(np.sort(step)[-2:])[0] for step in logits[:-1]]
    assert min(margins) > 0.1, "the weights' seed gives a near tie among the greedy tokens"
    write_safetensors(os.path.join(folder, "reference.safetensors"), [
        ("pixels", "F32", pixels[None]),
        ("image_rows", "F32", rows.astype(np.float32)),
        ("prompt_logits", "F32", prompt_logits.astype(np.float32)),
        ("tokens", "I64", np.array(tokens, dtype=np.int64)),
        ("prompt_length", "I64", np.array([len(prompt)], dtype=np.int64)),
        ("generated_logits", "F32", np.stack(logits[1:]).astype(np.float32)),
    ])


main()
