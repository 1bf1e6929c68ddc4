#!/usr/bin/python3
"""Writes a stand-in sentencepiece model, a tiny random FlowLM with its flow head (real
tensor names, small dimensions), a voice file and torch's generations at temperature 0.

Usage: make_flowlm_references.py OUTPUT_FOLDER

Outputs: tokenizer.model and tokenizer_cases.json (texts with python sentencepiece's ids);
model_end.safetensors, whose out_eos bias places the end of speech a few steps in, and
model_noend.safetensors, whose bias suppresses it; voice.safetensors (audio_prompt
1 × 5 × d_model); flowlm_expected.safetensors and flowlm_cases.json.
"""
import json
import os
import subprocess
import sys

import sentencepiece
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowlm_reference import FlowLMReference, random_flowlm_weights  # noqa: E402
from safetensors_io import write_safetensors  # noqa: E402

CONFIG = {"vocab_size": 160, "d_model": 64, "hidden_dim": 128, "num_layers": 2, "num_heads": 4,
          "max_seq_len": 2048, "norm_eps": 1e-5, "latent_dim": 32, "flow_width": 48, "flow_res_blocks": 2}

TRAINING_TEXT = """The quick brown fox jumps over the lazy dog while the morning light spreads across the hills.
A gentle voice reads the story aloud, one sentence after another, until the children fall asleep.
Numbers such as 12, 345 and 6789 appear in reports; dates like March 3rd, 2024 are spoken in full.
Could you please turn off the lights in the kitchen before you leave the house tonight?
She said: "We will meet at noon near the old station, beside the river and the bakery."
Weather today: cloudy with a chance of rain, highs near 18 degrees, light winds from the west.
Reading aloud helps people who prefer listening to text, and it keeps the rhythm of speech natural.
Every evening the lighthouse keeper climbed the stairs and lit the lamp for the passing ships.
""" * 4

TEXTS = ["hello world.", "The quick brown fox.", "", "Numbers like 42 and 7!", "  spaces   and\ttabs ",
         "Café, naïve résumé — ünïcödé", "Could you read this aloud, please?"]


def train_tokenizer(folder, vocab_size):
    """folder/tokenizer.model: a unigram sentencepiece model of our own text, by Debian's spm_train."""
    corpus = os.path.join(folder, "corpus.txt")
    with open(corpus, "w") as file:
        file.write(TRAINING_TEXT)
    subprocess.run(["/usr/bin/spm_train", f"--input={corpus}", f"--model_prefix={folder}/tokenizer",
                    f"--vocab_size={vocab_size}", "--model_type=unigram", "--character_coverage=1.0",
                    "--minloglevel=2"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    folder = sys.argv[1]
    train_tokenizer(folder, CONFIG["vocab_size"])
    processor = sentencepiece.SentencePieceProcessor(model_file=os.path.join(folder, "tokenizer.model"))
    with open(os.path.join(folder, "tokenizer_cases.json"), "w") as file:
        json.dump([{"text": text, "ids": processor.encode(text)} for text in TEXTS], file)

    torch.set_num_threads(1)
    torch.manual_seed(7)
    generator = torch.Generator().manual_seed(11)
    weights = random_flowlm_weights(CONFIG, generator)
    voice = torch.randn(1, 5, CONFIG["d_model"], generator=generator)
    write_safetensors(os.path.join(folder, "voice.safetensors"), {"audio_prompt": voice})
    model = FlowLMReference(CONFIG, weights)
    tokens = torch.tensor([processor.encode("hello world.")], dtype=torch.int64)

    # The logits do not depend on the bias, so a run without end shows where to put it.
    model.w["out_eos.bias"] = torch.tensor([-1000.0])
    with torch.no_grad():
        _, raw, _, _ = model.generate(tokens, None, 1, 0.0, streaming=False)
    raw = [value + 1000.0 for value in raw]
    record = next(k for k in range(3, len(raw)) if raw[k] > max(raw[:k]) + 0.05)
    end_bias = -4.0 - (max(raw[:record]) + raw[record]) / 2
    noend_bias = -4.0 - max(raw) - 50.0
    for name, bias in (("end", end_bias), ("noend", noend_bias)):
        tensors = dict(weights)
        tensors["flow_lm.out_eos.bias"] = torch.tensor([bias], dtype=torch.float32)
        write_safetensors(os.path.join(folder, f"model_{name}.safetensors"), tensors)

    expected = {}
    cases = []
    for model_name, bias in (("end", end_bias), ("noend", noend_bias)):
        model.w["out_eos.bias"] = torch.tensor([bias], dtype=torch.float32)
        for with_voice in (False, True):
            for streaming in (False, True):
                for steps in ((1, 2) if streaming else (1,)):
                    if model_name == "noend" and (with_voice or steps == 2):
                        continue
                    name = f"{model_name}_{'voice' if with_voice else 'plain'}_{'stream' if streaming else 'whole'}_{steps}"
                    with torch.no_grad():
                        frames, logits, end, flags = model.generate(tokens, voice[0] if with_voice else None, steps,
                                                                    0.0, streaming)
                    expected[name + ".frames"] = frames
                    expected[name + ".logits"] = torch.tensor(logits, dtype=torch.float32)
                    cases.append({"name": name, "model": f"model_{model_name}.safetensors", "voice": with_voice,
                                  "streaming": streaming, "steps": steps, "end": end, "flags": flags,
                                  "frames": frames.shape[1]})
    write_safetensors(os.path.join(folder, "flowlm_expected.safetensors"), expected)
    with open(os.path.join(folder, "flowlm_cases.json"), "w") as file:
        json.dump({"config": CONFIG, "tokens": tokens[0].tolist(), "cases": cases}, file, indent=1)


if __name__ == "__main__":
    main()
