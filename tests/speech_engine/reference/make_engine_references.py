#!/usr/bin/python3
"""Writes a tiny Pocket model folder and torch's streamed rendering of a phrase at
temperature 0 with two flow steps per frame.

Usage: make_engine_references.py OUTPUT_FOLDER

OUTPUT_FOLDER/model: model.safetensors (a tiny random FlowLM, heads of 64 values, and the
Mimi decoder at its real shapes), tokenizer.model, voices/eponine.safetensors and
voices/azelma.safetensors. OUTPUT_FOLDER/flow_only.safetensors holds the FlowLM tensors
alone. engine_expected.safetensors: "samples", every delivered sample in order;
engine_cases.json: the phrase, its token count, the end-of-speech frame and the chunks
(frames, final flag) the pipeline delivers, the buffered tail included.
"""
import json
import os
import shutil
import sys

import sentencepiece
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowlm_reference import FlowLMReference, random_flowlm_weights  # noqa: E402
from make_flowlm_references import train_tokenizer  # noqa: E402
from mimi_reference import MimiReference, random_mimi_weights  # noqa: E402
from safetensors_io import write_safetensors  # noqa: E402

CONFIG = {"vocab_size": 160, "d_model": 128, "hidden_dim": 256, "num_layers": 2, "num_heads": 2,
          "max_seq_len": 2048, "norm_eps": 1e-5, "latent_dim": 32, "flow_width": 48, "flow_res_blocks": 2}
PHRASE = "Read this aloud."
STEPS = 2


def chunks_of(flags):
    """(first frame, frame count, final) per delivered chunk, the tail flush included."""
    chunks, start = [], 0
    for index, flag in enumerate(flags):
        if index + 1 - start == 4 or flag:
            chunks.append((start, index + 1 - start, flag))
            start = index + 1
    if start < len(flags):
        chunks.append((start, len(flags) - start, False))
    return chunks


def main():
    out = sys.argv[1]
    folder = os.path.join(out, "model")
    os.makedirs(os.path.join(folder, "voices"), exist_ok=True)
    torch.set_num_threads(2)
    train_tokenizer(out, CONFIG["vocab_size"])
    shutil.copy(os.path.join(out, "tokenizer.model"), os.path.join(folder, "tokenizer.model"))
    tokens = torch.tensor([sentencepiece.SentencePieceProcessor(model_file=os.path.join(folder, "tokenizer.model"))
                           .encode(PHRASE)], dtype=torch.int64)

    generator = torch.Generator().manual_seed(23)
    flow = random_flowlm_weights(CONFIG, generator)
    mimi = random_mimi_weights(generator)
    eponine = torch.randn(1, 5, CONFIG["d_model"], generator=generator)
    azelma = torch.randn(1, 4, CONFIG["d_model"], generator=generator)
    write_safetensors(os.path.join(folder, "voices", "eponine.safetensors"), {"audio_prompt": eponine})
    write_safetensors(os.path.join(folder, "voices", "azelma.safetensors"), {"audio_prompt": azelma})

    model = FlowLMReference(CONFIG, flow)
    # The frames do not depend on out_eos: a first run without an end gives the hidden
    # states, and an out_eos pointing at step 6's state puts the end of speech there.
    model.w["out_eos.bias"] = torch.tensor([-1000.0])
    with torch.no_grad():
        model.generate(tokens, eponine[0], STEPS, 0.0, streaming=True)
    hiddens = torch.stack(model.hiddens)
    target = 6
    weight = hiddens[target] - hiddens[:target].mean(dim=0)
    raw = (hiddens @ weight).tolist()
    assert raw[target] > max(raw[:target]), raw
    bias = -4.0 - (max(raw[:target]) + raw[target]) / 2
    flow["flow_lm.out_eos.weight"] = weight.reshape(1, -1).contiguous()
    flow["flow_lm.out_eos.bias"] = torch.tensor([bias], dtype=torch.float32)
    model.w["out_eos.weight"] = flow["flow_lm.out_eos.weight"]
    model.w["out_eos.bias"] = flow["flow_lm.out_eos.bias"]
    write_safetensors(os.path.join(folder, "model.safetensors"), {**flow, **mimi})
    write_safetensors(os.path.join(out, "flow_only.safetensors"), flow)

    with torch.no_grad():
        frames, _, end, flags = model.generate(tokens, eponine[0], STEPS, 0.0, streaming=True)
        chunks = chunks_of(flags)
        delivered = frames[:, :sum(count for _, count, _ in chunks)]
        scaled = delivered * model.w["emb_std"] + model.w["emb_mean"]
        samples = MimiReference(mimi).streamed(scaled, block_causal=True)
    write_safetensors(os.path.join(out, "engine_expected.safetensors"), {"samples": samples})
    with open(os.path.join(out, "engine_cases.json"), "w") as file:
        json.dump({"phrase": PHRASE, "tokens": tokens.shape[1], "end": end, "frames": frames.shape[1],
                   "chunks": [{"frames": count, "final": final} for _, count, final in chunks]}, file, indent=1)


if __name__ == "__main__":
    main()
