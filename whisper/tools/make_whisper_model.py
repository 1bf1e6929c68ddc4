#!/usr/bin/python3
"""Writes a random-weight Whisper model in the hub's ONNX layout into a folder:
onnx/encoder_model_quantized.onnx, onnx/decoder_model_merged_quantized.onnx (the merged decoder
whose If node on use_cache_branch picks the first step or a step over the key/value cache),
config.json, generation_config.json, preprocessor_config.json, tokenizer.json and
tokenizer_config.json. Linear layers are dynamically quantized as the hub's *_quantized files are
(DynamicQuantizeLinear, MatMulInteger, Cast, Mul).

Usage: make_whisper_model.py FOLDER [--shape tiny|base] [--seed N] [--force FORCING] [--batch-rows-attention]
  tiny: d_model 16, 1+1 layers, 2 heads, a few hundred ordinary tokens (the tests' model)
  base: the shape of whisper-base.en (d_model 512, 6+6 layers, 8 heads, 51864 tokens)
  --batch-rows-attention: the cross-attention runs over batch x heads rows, as older exports
           compute it, so that the encoder's cache must have the batch's size
  --force: biases the decoder's logits by decoder position and by the token fed there (a Script
           of a window's output token by token), to force a decision:
           "phrase:TEXT" spells TEXT after <|notimestamps|> and ends (no token of it may repeat or
           be suppressed, and it may not begin with a space, which may not be the first token);
           "repeat" favours one ordinary word after every token;
           "nospeech" is certain of <|nocaptions|> at the first step, then spells a phrase;
           "silence" is certain of <|nocaptions|>, then says one word and ends, both unsure;
           "endfirst" and "suppressfirst" favour a begin-suppressed token (the end, the space)
           at the first step and the end after it;
           "runaway" never ends nor repeats itself;
           "fallback" loops greedily but spells a phrase from a sampled start;
           "loopgoeson" says one word 20 times, then 100 other tokens, and ends;
           "ranking" loops unsurely when greedy, and samples either a one-token or a four-token
           text whose order the ranking formula decides (RANKING_*);
           "blank" spells a phrase without a prompt, blanks after that phrase's tokens, and
           another phrase after that phrase and the blanks;
           "flat" gives near-uniform logits.
"""
import argparse
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
# the byte tokens generation may not produce, as in Whisper's English models
SUPPRESSED = {1, 2, 7, 8, 9, 10, 14, 25, 26, 27, 28, 29, 31, 58, 59, 60, 61, 62, 63}

LANGUAGES = ("en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el ms cs ro da hu ta no th ur hr bg "
             "lt la mi ml cy sk te fa lv bn sr az sl kn et mk br eu is hy ne mn bs kk sq sw gl mr pa si km sn yo so "
             "af oc ka be tg sd gu am yi lo uz fo ht ps tk nn mt sa lb my bo tl mg as tt haw ln ha ba jw su").split()

WORDS = ("the quick brown fox jumps over a lazy dog what is weather like today tell me short story about dragon "
         "how far away moon can you help write letter time it in london right now remind call mother tomorrow "
         "make cup of green tea capital france please explain rainbow made give three ideas for dinner tonight "
         "hello world yes no thank very much good morning evening night music play").split()


def bytes_to_unicode():
    visible = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAC + 1)) + list(range(0xAE, 0xFF + 1))
    chars = visible[:]
    extra = 0
    for b in range(256):
        if b not in visible:
            visible.append(b)
            chars.append(256 + extra)
            extra += 1
    return dict(zip(visible, [chr(c) for c in chars]))


def train_merges(ordinary_count, rng):
    """Byte-level vocabulary and merges: real BPE over a small English word list, then (for a large
    vocabulary) merges of random pairs until `ordinary_count` entries exist."""
    table = bytes_to_unicode()
    vocab = [table[b] for b in range(256)]
    known = set(vocab)
    merges = []
    words = [[table[b] for b in (" " + w).encode()] for w in WORDS] + [[table[b] for b in w.encode()] for w in WORDS]
    while len(vocab) < ordinary_count:
        counts = {}
        for w in words:
            for a, b in zip(w, w[1:]):
                counts[(a, b)] = counts.get((a, b), 0) + 1
        if not counts:
            break
        pair = max(sorted(counts), key=lambda p: counts[p])
        merged = pair[0] + pair[1]
        merges.append(pair)
        vocab.append(merged)
        known.add(merged)
        new_words = []
        for w in words:
            out, i = [], 0
            while i < len(w):
                if i + 1 < len(w) and (w[i], w[i + 1]) == pair:
                    out.append(merged)
                    i += 2
                else:
                    out.append(w[i])
                    i += 1
            new_words.append(out)
        words = new_words
    while len(vocab) < ordinary_count:
        a = vocab[rng.integers(len(vocab))]
        b = vocab[rng.integers(len(vocab))]
        if a + b in known or len(a + b) > 12:
            continue
        merges.append((a, b))
        vocab.append(a + b)
        known.add(a + b)
    return vocab, merges


def write_tokenizer(folder, ordinary_count, rng):
    """tokenizer.json and tokenizer_config.json as a WhisperTokenizerFast export writes them: the
    byte-level vocabulary with <|endoftext|> last (as GPT-2's vocab.json has it), the special tokens
    and the timestamps (added tokens that are not special), the template that writes the English
    prompt, fields in the order of the tokenizers library, and the configuration's keys sorted."""
    vocab, merges = train_merges(ordinary_count, rng)
    end = "<|endoftext|>"
    specials = ["<|startoftranscript|>"] + ["<|%s|>" % code for code in LANGUAGES] + [
        "<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nocaptions|>", "<|notimestamps|>"]
    timestamps = ["<|%.2f|>" % (i * 0.02) for i in range(1501)]
    ids = {token: i for i, token in enumerate(vocab)}
    ids[end] = len(ids)
    added = []
    for token in [end] + specials + timestamps:
        ids[token] = ids.get(token, len(ids))
        special = token not in timestamps
        added.append({"id": ids[token], "content": token, "single_word": False, "lstrip": False, "rstrip": False,
                      "normalized": not special, "special": special})
    prompt = ["<|startoftranscript|>", "<|notimestamps|>"]
    tokenizer = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": None,
        "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": name, "type_id": 0}} for name in prompt]
                      + [{"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": end, "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": name, "type_id": 0}} for name in prompt]
                    + [{"Sequence": {"id": "A", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
                       {"SpecialToken": {"id": end, "type_id": 1}}],
            "special_tokens": {name: {"id": name, "ids": [ids[name]], "tokens": [name]}
                               for name in sorted(prompt + [end])},
        },
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": "",
                  "end_of_word_suffix": "", "fuse_unk": False, "byte_fallback": False,
                  "vocab": {token: i for token, i in ids.items() if i <= ids[end]},
                  "merges": ["%s %s" % pair for pair in merges]},
    }
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as out:
        json.dump(tokenizer, out, ensure_ascii=False, indent=2)
    config = {
        "add_bos_token": False, "add_prefix_space": False, "bos_token": end,
        "additional_special_tokens": [end] + specials, "clean_up_tokenization_spaces": True, "eos_token": end,
        "errors": "replace", "model_max_length": 1024, "pad_token": end, "processor_class": "WhisperProcessor",
        "return_attention_mask": False, "tokenizer_class": "WhisperTokenizer", "unk_token": end,
        "added_tokens_decoder": {str(t["id"]): {k: t[k] for k in ("content", "lstrip", "normalized", "rstrip",
                                                                 "single_word", "special")} for t in added},
    }
    write_settings(folder, "tokenizer_config.json", config)
    return ids, vocab


def write_settings(folder, name, content):
    """A settings file as the transformers library saves one: keys sorted, two spaces, a final newline."""
    with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
        out.write(json.dumps(content, indent=2, sort_keys=True, ensure_ascii=False) + "\n")


class Graph:
    """Collects nodes and initializers, naming intermediate values uniquely."""

    def __init__(self, rng, prefix=""):
        self.rng = rng
        self.nodes = []
        self.inits = []
        self.count = 0
        self.prefix = prefix

    def name(self, hint):
        self.count += 1
        return "%s%s_%d" % (self.prefix, hint, self.count)

    def const(self, array, hint="c"):
        name = self.name(hint)
        self.inits.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def op(self, kind, inputs, hint=None, outputs=1, **attrs):
        names = [self.name(hint or kind.lower()) for _ in range(outputs)]
        self.nodes.append(helper.make_node(kind, inputs, names, **attrs))
        return names[0] if outputs == 1 else names

    def weight(self, shape, scale):
        return (self.rng.standard_normal(shape) * scale).astype(np.float32)


class Weights:
    """Weights shared by both branches of the merged decoder: initializers of the outer graph."""

    def __init__(self, graph):
        self.graph = graph

    def linear(self, d_in, d_out, bias=True):
        g = self.graph
        w = g.weight((d_in, d_out), 1.0 / np.sqrt(d_in))
        scale = np.float32(max(np.abs(w).max(), 1e-8) / 127.0)
        q = np.clip(np.round(w / scale), -127, 127).astype(np.int8)
        entry = {"w": g.const(q, "weight_quantized"), "scale": g.const(np.array(scale, np.float32), "weight_scale"),
                 "zero": g.const(np.array(0, np.int8), "weight_zero_point")}
        entry["b"] = g.const(g.weight((d_out,), 0.02), "bias") if bias else None
        return entry

    def norm(self, d):
        g = self.graph
        return {"g": g.const((1.0 + g.weight((d,), 0.05)).astype(np.float32), "ln_weight"),
                "b": g.const(g.weight((d,), 0.05), "ln_bias")}


def linear(g, x, w):
    xq, xs, xz = g.op("DynamicQuantizeLinear", [x], "quantized", outputs=3)
    product = g.op("MatMulInteger", [xq, w["w"], xz, w["zero"]], "matmul_integer")
    as_float = g.op("Cast", [product], "cast", to=TensorProto.FLOAT)
    scale = g.op("Mul", [xs, w["scale"]], "scale")
    y = g.op("Mul", [as_float, scale], "dequantized")
    return g.op("Add", [y, w["b"]], "bias_add") if w["b"] else y


def layer_norm(g, x, n):
    return g.op("LayerNormalization", [x, n["g"], n["b"]], "layer_norm", axis=-1, epsilon=1e-5)


def gelu(g, x):
    half = g.op("Mul", [x, g.const(np.array(0.5, np.float32))])
    erf = g.op("Erf", [g.op("Mul", [x, g.const(np.array(1 / np.sqrt(2), np.float32))])])
    return g.op("Mul", [half, g.op("Add", [erf, g.const(np.array(1.0, np.float32))])], "gelu")


def heads_split(g, x, heads, head_dim):
    """[b, t, heads*head_dim] -> [b, heads, t, head_dim]"""
    shaped = g.op("Reshape", [x, g.const(np.array([0, -1, heads, head_dim], np.int64))])
    return g.op("Transpose", [shaped], perm=[0, 2, 1, 3])


def heads_merge(g, x, d):
    t = g.op("Transpose", [x], perm=[0, 2, 1, 3])
    return g.op("Reshape", [t, g.const(np.array([0, -1, d], np.int64))])


def attention(g, q, k, v, head_dim, mask=None, rank=4):
    perm = list(range(rank - 2)) + [rank - 1, rank - 2]
    scores = g.op("MatMul", [q, g.op("Transpose", [k], perm=perm)])
    scores = g.op("Mul", [scores, g.const(np.array(1 / np.sqrt(head_dim), np.float32))])
    if mask is not None:
        scores = g.op("Add", [scores, mask])
    return g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])


def make_encoder(path, dims, rng):
    d, heads, layers, ffn, mels = dims["d"], dims["heads"], dims["encoder_layers"], dims["ffn"], dims["mels"]
    head_dim = d // heads
    g = Graph(rng)
    w = Weights(g)
    x = "input_features"
    conv1 = g.op("Conv", [x, g.const(g.weight((d, mels, 3), 1 / np.sqrt(3 * mels))), g.const(g.weight((d,), 0.02))],
                 pads=[1, 1], kernel_shape=[3])
    conv2 = g.op("Conv", [gelu(g, conv1), g.const(g.weight((d, d, 3), 1 / np.sqrt(3 * d))),
                          g.const(g.weight((d,), 0.02))], pads=[1, 1], strides=[2], kernel_shape=[3])
    h = g.op("Transpose", [gelu(g, conv2)], perm=[0, 2, 1])
    h = g.op("Add", [h, g.const(g.weight((dims["source_positions"], d), 0.1), "embed_positions")])
    for _ in range(layers):
        n1, n2 = w.norm(d), w.norm(d)
        q_w, k_w, v_w, o_w = w.linear(d, d), w.linear(d, d, bias=False), w.linear(d, d), w.linear(d, d)
        f1, f2 = w.linear(d, ffn), w.linear(ffn, d)
        a = layer_norm(g, h, n1)
        q = heads_split(g, linear(g, a, q_w), heads, head_dim)
        k = heads_split(g, linear(g, a, k_w), heads, head_dim)
        v = heads_split(g, linear(g, a, v_w), heads, head_dim)
        h = g.op("Add", [h, linear(g, heads_merge(g, attention(g, q, k, v, head_dim), d), o_w)])
        h = g.op("Add", [h, linear(g, gelu(g, linear(g, layer_norm(g, h, n2), f1)), f2)])
    out = layer_norm(g, h, w.norm(d))
    g.nodes.append(helper.make_node("Identity", [out], ["last_hidden_state"]))
    graph = helper.make_graph(
        g.nodes, "encoder",
        [helper.make_tensor_value_info("input_features", TensorProto.FLOAT, ["batch_size", mels, 3000])],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                       ["batch_size", "encoder_sequence_length / 2", d])], g.inits)
    save(graph, path)


def scripted_biases(g, script, ids, positions):
    """The biases [batch, sequence, vocabulary] of the first rule of `script` that matches each
    decoder position and the token fed there."""
    at = g.op("Or", [g.op("Equal", [g.op("Unsqueeze", [positions, g.const(np.array([1], np.int64))]),
                                    script["positions"]]), script["anyposition"]])
    after = g.op("Or", [g.op("Equal", [g.op("Unsqueeze", [ids, g.const(np.array([2], np.int64))]),
                                       script["previous"]]), script["anyprevious"]])
    matches = g.op("Cast", [g.op("And", [after, at])], to=TensorProto.FLOAT)
    first = g.op("Mul", [matches, g.op("Cast", [g.op("Equal", [g.op("CumSum", [matches, g.const(np.array(2, np.int64))]),
                                                               g.const(np.array(1.0, np.float32))])],
                                       to=TensorProto.FLOAT)])
    return g.op("MatMul", [first, script["table"]])


def batch_rows_attention(g, q, k, v, heads, head_dim):
    """Attention over [batch x heads] rows, the batch taken from the queries, as older exports
    compute the cross-attention: a cache of another batch size is read wrongly, not broadcast."""
    rows = g.op("Mul", [g.op("Gather", [g.op("Shape", [q]), g.const(np.array([0], np.int64))]),
                        g.const(np.array([heads], np.int64))])
    shape = g.op("Concat", [rows, g.const(np.array([-1, head_dim], np.int64))], axis=0)
    flat = [g.op("Reshape", [x, shape]) for x in (q, k, v)]
    out = attention(g, *flat, head_dim, rank=3)
    return g.op("Reshape", [out, g.op("Shape", [q])])


def make_decoder(path, dims, vocab_size, rng, force, batch_rows=False):
    d, heads, layers, ffn = dims["d"], dims["heads"], dims["decoder_layers"], dims["ffn"]
    head_dim = d // heads
    outer = Graph(rng)
    w = Weights(outer)
    # one 8-bit token table: dequantized after the lookup, and transposed for the logits
    embed = outer.weight((vocab_size, d), 0.5)
    embed_scale = np.float32(np.abs(embed).max() / 127.0)
    embed_tokens = outer.const(np.clip(np.round(embed / embed_scale), -127, 127).astype(np.int8), "embed_tokens")
    embed_scale_name = outer.const(np.array(embed_scale, np.float32), "embed_tokens_scale")
    embed_zero = outer.const(np.array(0, np.int8), "embed_tokens_zero_point")
    logits_weight = {"w": outer.op("Transpose", [embed_tokens], "embed_tokens_transposed", perm=[1, 0]),
                     "scale": embed_scale_name, "zero": embed_zero, "b": None}
    embed_positions = outer.const(outer.weight((dims["target_positions"], d), 0.1), "embed_positions")
    script = keep_logits = None
    if force is not None:
        rules, keep = force
        # rule r matches a decoder position and the token fed there (-1: any); the first rule that
        # matches adds its row of the table to the logits
        script = {"positions": outer.const(np.array([r[0] for r in rules], np.int64), "script_positions"),
                  "anyposition": outer.const(np.array([r[0] < 0 for r in rules]), "script_any_position"),
                  "previous": outer.const(np.array([r[1] for r in rules], np.int64), "script_previous"),
                  "anyprevious": outer.const(np.array([r[1] < 0 for r in rules]), "script_any_previous"),
                  "table": outer.const(np.stack([r[2] for r in rules]).astype(np.float32), "script_biases")}
        keep_logits = None if keep else outer.const(np.array(0.0, np.float32), "forced_keep")
    layer_weights = []
    for _ in range(layers):
        layer_weights.append({
            "n1": w.norm(d), "n2": w.norm(d), "n3": w.norm(d),
            "q": w.linear(d, d), "k": w.linear(d, d, bias=False), "v": w.linear(d, d), "o": w.linear(d, d),
            "cq": w.linear(d, d), "ck": w.linear(d, d, bias=False), "cv": w.linear(d, d), "co": w.linear(d, d),
            "f1": w.linear(d, ffn), "f2": w.linear(ffn, d)})
    final_norm = w.norm(d)

    def branch(with_past):
        g = Graph(rng, "past_" if with_past else "first_")
        ids = "input_ids"
        seq = g.op("Gather", [g.op("Shape", [ids]), g.const(np.array(1, np.int64))])
        if with_past:
            past_len = g.op("Gather", [g.op("Shape", ["past_key_values.0.decoder.key"]),
                                       g.const(np.array(2, np.int64))])
        else:
            past_len = g.const(np.array(0, np.int64))
        total = g.op("Add", [past_len, seq])
        positions = g.op("Range", [past_len, total, g.const(np.array(1, np.int64))])
        tokens = g.op("DequantizeLinear", [g.op("Gather", [embed_tokens, ids]), embed_scale_name, embed_zero])
        h = g.op("Add", [tokens, g.op("Gather", [embed_positions, positions])])
        # causal mask [seq, total]: key j is hidden from query i when j > past_len + i
        cols = g.op("Range", [g.const(np.array(0, np.int64)), total, g.const(np.array(1, np.int64))])
        rows = g.op("Unsqueeze", [positions, g.const(np.array([1], np.int64))])
        hidden = g.op("Greater", [g.op("Unsqueeze", [cols, g.const(np.array([0], np.int64))]), rows])
        mask = g.op("Where", [hidden, g.const(np.array(-1e9, np.float32)), g.const(np.array(0.0, np.float32))])
        outputs = []
        for i, lw in enumerate(layer_weights):
            a = layer_norm(g, h, lw["n1"])
            q = heads_split(g, linear(g, a, lw["q"]), heads, head_dim)
            k = heads_split(g, linear(g, a, lw["k"]), heads, head_dim)
            v = heads_split(g, linear(g, a, lw["v"]), heads, head_dim)
            if with_past:
                k = g.op("Concat", ["past_key_values.%d.decoder.key" % i, k], axis=2)
                v = g.op("Concat", ["past_key_values.%d.decoder.value" % i, v], axis=2)
            h = g.op("Add", [h, linear(g, heads_merge(g, attention(g, q, k, v, head_dim, mask), d), lw["o"])])
            c = layer_norm(g, h, lw["n2"])
            cq = heads_split(g, linear(g, c, lw["cq"]), heads, head_dim)
            if with_past:
                ck = g.op("Identity", ["past_key_values.%d.encoder.key" % i])
                cv = g.op("Identity", ["past_key_values.%d.encoder.value" % i])
            else:
                ck = heads_split(g, linear(g, "encoder_hidden_states", lw["ck"]), heads, head_dim)
                cv = heads_split(g, linear(g, "encoder_hidden_states", lw["cv"]), heads, head_dim)
            crossed = batch_rows_attention(g, cq, ck, cv, heads, head_dim) if batch_rows else attention(
                g, cq, ck, cv, head_dim)
            h = g.op("Add", [h, linear(g, heads_merge(g, crossed, d), lw["co"])])
            h = g.op("Add", [h, linear(g, gelu(g, linear(g, layer_norm(g, h, lw["n3"]), lw["f1"])), lw["f2"])])
            if with_past:
                # as Optimum's merge writes them: the unchanged encoder cache is given back empty
                empty = g.const(np.zeros((0, heads, 1, head_dim), np.float32), "empty_encoder_cache")
                outputs += [k, v, empty, empty]
            else:
                outputs += [k, v, ck, cv]
        logits = linear(g, layer_norm(g, h, final_norm), logits_weight)
        if script is not None:
            if keep_logits is not None:
                logits = g.op("Mul", [logits, keep_logits])
            logits = g.op("Add", [logits, scripted_biases(g, script, ids, positions)])
        names = ["logits"]
        for i in range(layers):
            names += ["present.%d.%s.%s" % (i, part, kind) for part in ("decoder", "encoder") for kind in ("key", "value")]
        # outputs are in the order k, v (decoder), ck, cv (encoder) per layer, as `names`
        results = [logits] + outputs
        value_infos = []
        for name, value in zip(names, results):
            g.nodes.append(helper.make_node("Identity", [value], [g.prefix + name]))
            value_infos.append(helper.make_tensor_value_info(g.prefix + name, TensorProto.FLOAT, None))
        return helper.make_graph(g.nodes, "with_past" if with_past else "first_step", [], value_infos, g.inits)

    output_names = ["logits"] + ["present.%d.%s.%s" % (i, part, kind) for i in range(layers)
                                 for part in ("decoder", "encoder") for kind in ("key", "value")]
    if_node = helper.make_node("If", ["use_cache_branch"], output_names, name="optimum::if",
                               then_branch=branch(True), else_branch=branch(False))
    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch_size", "decoder_sequence_length"]),
              helper.make_tensor_value_info("encoder_hidden_states", TensorProto.FLOAT,
                                            ["batch_size", "encoder_sequence_length / 2", d])]
    for i in range(layers):
        for part, length in (("decoder", "past_decoder_sequence_length"), ("encoder", "encoder_sequence_length_out")):
            for kind in ("key", "value"):
                inputs.append(helper.make_tensor_value_info("past_key_values.%d.%s.%s" % (i, part, kind),
                                                            TensorProto.FLOAT, ["batch_size", heads, length, head_dim]))
    inputs.append(helper.make_tensor_value_info("use_cache_branch", TensorProto.BOOL, [1]))
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT,
                                             ["batch_size", "decoder_sequence_length", vocab_size])]
    for name in output_names[1:]:
        length = "present_sequence_length" if ".decoder." in name else "encoder_sequence_length_out"
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, ["batch_size", heads, length, head_dim]))
    graph = helper.make_graph(outer.nodes + [if_node], "merged_decoder", inputs, outputs, outer.inits)
    save(graph, path)


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="velmio-fixture")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--shape", choices=("tiny", "base"), default="tiny")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--force", default=None)
    parser.add_argument("--batch-rows-attention", action="store_true")
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    if args.shape == "tiny":
        dims = dict(d=16, heads=2, encoder_layers=1, decoder_layers=1, ffn=32, mels=80, source_positions=1500,
                    target_positions=448, ordinary=400)
    else:
        dims = dict(d=512, heads=8, encoder_layers=6, decoder_layers=6, ffn=2048, mels=80, source_positions=1500,
                    target_positions=448, ordinary=50256)
    os.makedirs(os.path.join(args.folder, "onnx"), exist_ok=True)
    ids, vocab = write_tokenizer(args.folder, dims["ordinary"], rng)
    vocab_size = len(ids)
    eos, sot = ids["<|endoftext|>"], ids["<|startoftranscript|>"]
    no_timestamps = ids["<|notimestamps|>"]
    space = vocab.index("\u0120")
    suppress = sorted(SUPPRESSED | {ids[t] for t in ("<|startoftranscript|>", "<|translate|>", "<|transcribe|>",
                                          "<|startoflm|>", "<|startofprev|>", "<|nocaptions|>")})
    begin_suppress = [space, eos]
    force = forcing(args.force, ids, vocab, suppress, begin_suppress) if args.force not in (None, "flat") else None
    make_encoder(os.path.join(args.folder, "onnx", "encoder_model_quantized.onnx"), dims, rng)
    make_decoder(os.path.join(args.folder, "onnx", "decoder_model_merged_quantized.onnx"), dims, vocab_size,
                 np.random.default_rng(args.seed + 1) if args.force != "flat" else np.random.default_rng(0), force,
                 args.batch_rows_attention)
    if args.force == "flat":
        rewrite_flat(os.path.join(args.folder, "onnx", "decoder_model_merged_quantized.onnx"))
    # The three settings files of a Hugging Face export of an English-only Whisper, every key it
    # writes included, also those that recognition does not read.
    forced_ids = [[1, no_timestamps]]
    config = {
        "_name_or_path": "whisper-fixture", "activation_dropout": 0.0, "activation_function": "gelu",
        "apply_spec_augment": False, "architectures": ["WhisperForConditionalGeneration"],
        "attention_dropout": 0.0, "begin_suppress_tokens": begin_suppress, "bos_token_id": sot,
        "classifier_proj_size": 256, "d_model": dims["d"], "decoder_attention_heads": dims["heads"],
        "decoder_ffn_dim": dims["ffn"], "decoder_layerdrop": 0.0, "decoder_layers": dims["decoder_layers"],
        "decoder_start_token_id": sot, "dropout": 0.0, "encoder_attention_heads": dims["heads"],
        "encoder_ffn_dim": dims["ffn"], "encoder_layerdrop": 0.0, "encoder_layers": dims["encoder_layers"],
        "eos_token_id": eos, "forced_decoder_ids": forced_ids, "init_std": 0.02, "is_encoder_decoder": True,
        "mask_feature_length": 10, "mask_feature_min_masks": 0, "mask_feature_prob": 0.0, "mask_time_length": 10,
        "mask_time_min_masks": 2, "mask_time_prob": 0.05, "max_length": dims["target_positions"],
        "max_source_positions": dims["source_positions"], "max_target_positions": dims["target_positions"],
        "median_filter_width": 7, "model_type": "whisper", "num_hidden_layers": dims["encoder_layers"],
        "num_mel_bins": dims["mels"], "pad_token_id": eos, "scale_embedding": False,
        "suppress_tokens": suppress, "torch_dtype": "float32", "transformers_version": "4.27.0.dev0",
        "use_cache": True, "use_weighted_layer_sum": False, "vocab_size": vocab_size}
    generation = {
        "alignment_heads": [[dims["decoder_layers"] - 1, head] for head in range(dims["heads"])],
        "begin_suppress_tokens": begin_suppress, "bos_token_id": sot, "decoder_start_token_id": sot,
        "eos_token_id": eos, "forced_decoder_ids": forced_ids, "is_multilingual": False,
        "lang_to_id": {"<|en|>": ids["<|en|>"]}, "max_initial_timestamp_index": 50,
        "max_length": dims["target_positions"], "no_timestamps_token_id": no_timestamps, "pad_token_id": eos,
        "prev_sot_token_id": ids["<|startofprev|>"], "return_timestamps": False, "suppress_tokens": suppress,
        "task_to_id": {"transcribe": ids["<|transcribe|>"], "translate": ids["<|translate|>"]},
        "transformers_version": "4.27.0.dev0"}
    preprocessor = {
        "chunk_length": 30, "feature_extractor_type": "WhisperFeatureExtractor", "feature_size": dims["mels"],
        "hop_length": 160, "n_fft": 400, "n_samples": 480000, "nb_max_frames": 3000, "padding_side": "right",
        "padding_value": 0.0, "processor_class": "WhisperProcessor", "return_attention_mask": False,
        "sampling_rate": 16000}
    for name, content in (("config.json", config), ("generation_config.json", generation),
                          ("preprocessor_config.json", preprocessor)):
        write_settings(args.folder, name, content)


# The probabilities the "ranking" forcing gives, which its tests work the reference's choice out from.
RANKING_FIRST = (0.331, 0.33, 0.33)  # the looping token, the one-token sample's, the four-token sample's
RANKING_LOOP = 0.3  # of the looping token after itself
RANKING_STEP = 0.55  # of each later token of the four-token sample, and of its end token
# the "loopgoeson" forcing: one word said this often, then this many other tokens, then the end
LOOP_REPEATS = 20
LOOP_OTHERS = 100
SURE = 1000.0  # a bias that makes a token certain


class Script:
    """Logit biases by decoder position and by the token fed there: each rule gives the biases of
    the positions and tokens it matches (any, when not given); where several match, a rule for both
    goes before one for the position, which goes before one for the token, which goes before one
    for neither."""

    def __init__(self, vocab_size, suppressed, begin_suppressed):
        self.vocab_size = vocab_size
        self.suppressed = set(suppressed)
        self.begin_suppressed = set(begin_suppressed)
        self.rules = {}  # (position, previous) -> {token: bias}, -1 for any

    def add(self, biases, position=-1, previous=-1):
        key = (position, previous)
        if key in self.rules:
            raise SystemExit("the script says twice what follows token %d at position %d" % (previous, position))
        self.rules[key] = biases

    def chain(self, tokens, start, end, position=-1):
        """`tokens` spelled with certainty after `start` (at `position`), then `end` unless None."""
        for i, (key, following) in enumerate(zip([start] + tokens, tokens + ([end] if end is not None else []))):
            if following in self.suppressed:
                raise SystemExit("the forced phrase holds token %d, which generation may not produce" % following)
            self.add({following: SURE}, position if i == 0 else -1, key)

    def likely(self, probabilities, first=False):
        """Biases that give each token its probability beside logits of 0 for every other token that
        is not suppressed (at the first step, nor begin-suppressed)."""
        barred = self.suppressed | (self.begin_suppressed if first else set())
        others = self.vocab_size - len(barred | set(probabilities))
        total = others / (1.0 - sum(probabilities.values()))
        return {token: float(np.log(p * total)) for token, p in probabilities.items()}

    def compiled(self):
        ordered = sorted(self.rules.items(), key=lambda rule: (rule[0][0] < 0, rule[0][1] < 0))
        rules = []
        for (position, previous), biases in ordered:
            row = np.zeros(self.vocab_size, np.float32)
            for token, bias in biases.items():
                row[token] = bias
            rules.append((position, previous, row))
        return rules


def forcing(name, ids, vocab, suppressed, begin_suppressed):
    """The script of a forcing fixture and whether the model's own logits are kept beside it."""
    vocab_size = len(ids)
    eos, sot, no_timestamps = ids["<|endoftext|>"], ids["<|startoftranscript|>"], ids["<|notimestamps|>"]
    no_speech, space = ids["<|nocaptions|>"], vocab.index("\u0120")
    words = [i for i, token in enumerate(vocab) if i >= 256 and token.startswith("\u0120")]
    word = words[0]
    script = Script(vocab_size, suppressed, begin_suppressed)

    keep = True
    if name.startswith("phrase:"):
        script.chain(encode_greedy(name[len("phrase:"):], vocab), no_timestamps, eos)
    elif name == "repeat":
        script.add({word: SURE})
    elif name == "nospeech":
        # certain of no speech at the first step, then certain of a phrase
        script.add({no_speech: SURE}, previous=sot)
        script.chain(encode_greedy("Play music.", vocab), no_timestamps, eos)
    elif name == "silence":
        # certain of no speech, then one unsure word and an unsure end
        keep = False
        script.add({no_speech: SURE}, previous=sot)
        script.add(script.likely({word: 0.2}, first=True), previous=no_timestamps)
        script.add(script.likely({eos: 0.2}), previous=word)
    elif name == "endfirst":
        script.add({eos: SURE}, previous=no_timestamps)
        script.add({eos: SURE})
    elif name == "suppressfirst":
        script.add({space: SURE}, previous=no_timestamps)
        script.add({eos: SURE})
    elif name == "runaway":
        # never ends and never repeats: a chain through distinct tokens longer than any window's output
        script.chain([i for i in range(33, 127) if i not in SUPPRESSED] + list(range(256, len(vocab))), no_timestamps,
                     None)
    elif name == "fallback":
        # greedy takes a word that repeats itself forever, half the time; a sampled start takes the
        # other, nearly as likely one, which spells a phrase with certainty and ends
        keep = False
        phrase = encode_greedy("Hello world.", vocab)
        script.add({word: 20.01, phrase[0]: 20.0}, previous=no_timestamps)
        script.add(script.likely({word: 0.5}), previous=word)
        script.chain(phrase[1:], phrase[0], eos)
    elif name == "loopgoeson":
        # by position alone: one word LOOP_REPEATS times, then LOOP_OTHERS distinct tokens, then the end
        keep = False
        others = [i for i in range(256, len(vocab)) if i != word][:LOOP_OTHERS]
        for position, token in enumerate([word] * LOOP_REPEATS + others + [eos], start=1):
            script.add({token: SURE}, position=position)
    elif name == "ranking":
        # greedy takes a token that loops unsurely; a sample takes it or one of two others with
        # near-even odds: one ends at once, the other goes on for three unsure tokens and ends unsurely
        keep = False
        loop, short, long_ = words[1:4]
        rest = words[4:7]
        script.add(script.likely(dict(zip((loop, short, long_), RANKING_FIRST)), first=True), previous=no_timestamps)
        script.add(script.likely({loop: RANKING_LOOP}), previous=loop)
        script.add({eos: SURE}, previous=short)
        for key, following in zip([long_] + rest, rest + [eos]):
            script.add(script.likely({following: RANKING_STEP}), previous=key)
    elif name == "blank":
        # by the position of <|notimestamps|>, which the prompt moves: without a prompt, "Hello
        # world."; after that phrase's tokens, blanks ("\r", a space); after that phrase and the
        # blanks, "Good night"
        keep = False
        first = encode_greedy("Hello world.", vocab)
        blanks = [13, space]
        script.chain(first, no_timestamps, eos, position=1)
        script.chain(blanks, no_timestamps, eos, position=len(first) + 2)
        script.chain(encode_greedy("Good night", vocab), no_timestamps, eos, position=len(first) + len(blanks) + 2)
    else:
        raise SystemExit("unknown forcing: " + name)
    return script.compiled(), keep


def encode_greedy(text, vocab):
    """Token ids that spell `text`, taking the longest vocabulary entry at each point."""
    table = bytes_to_unicode()
    chars = "".join(table[b] for b in text.encode())
    index = {token: i for i, token in enumerate(vocab)}
    ids, at = [], 0
    while at < len(chars):
        end = max(e for e in range(at + 1, len(chars) + 1) if chars[at:e] in index)
        ids.append(index[chars[at:end]])
        at = end
    return ids


def rewrite_flat(path):
    """Scales the logits down so that every token is about equally likely (a low average log-probability)."""
    model = onnx.load(path)
    final_norm = [init.name for init in model.graph.initializer if init.name.startswith("ln_")][-2:]
    for init in model.graph.initializer:
        if init.name in final_norm:
            array = numpy_helper.to_array(init) * np.float32(1e-4)
            init.CopyFrom(numpy_helper.from_array(array.astype(np.float32), init.name))
    onnx.save(model, path)


if __name__ == "__main__":
    sys.exit(main())
