#!/usr/bin/python3
"""Writes a Mimi decoder at its real shapes with random weights (mimi.safetensors, the
bias of the last convolution absent) and torch's decodes of six random latent frames.

Usage: make_mimi_references.py OUTPUT_FOLDER

mimi_expected.safetensors: "latents" [1, 6, 32]; "one_pass" [1, 1920·6 + 8]; "stateful",
the frame-by-frame decode written as one whole-sequence pass with a block-causal mask
[1, 1920·6]; "whole_transformer", the same with the transformer unmasked.
"""
import os
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mimi_reference import MimiReference, random_mimi_weights  # noqa: E402
from safetensors_io import write_safetensors  # noqa: E402


def main():
    folder = sys.argv[1]
    torch.set_num_threads(2)
    generator = torch.Generator().manual_seed(5)
    weights = random_mimi_weights(generator)
    write_safetensors(os.path.join(folder, "mimi.safetensors"), weights)
    model = MimiReference(weights)
    latents = torch.randn(1, 6, 32, generator=generator)
    with torch.no_grad():
        expected = {"latents": latents, "one_pass": model.one_pass(latents),
                    "stateful": model.streamed(latents, block_causal=True),
                    "whole_transformer": model.streamed(latents, block_causal=False)}
    write_safetensors(os.path.join(folder, "mimi_expected.safetensors"), expected)


if __name__ == "__main__":
    main()
