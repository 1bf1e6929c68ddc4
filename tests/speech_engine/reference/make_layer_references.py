#!/usr/bin/python3
"""Writes random inputs, weights and torch's outputs for the layer comparison table.

Usage: make_layer_references.py OUTPUT_FOLDER

layers.safetensors holds, per case, the tensors "<case>.<name>"; cases.json lists the
cases with their settings.
"""
import json
import os
import sys

import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from reference_layers import attention, rotary_tables  # noqa: E402
from safetensors_io import write_safetensors  # noqa: E402

# B, in, out, T, kernel, stride, padding, dilation, groups
CONV_CASES = [
    (1, 3, 5, 17, 3, 1, 1, 1, 1),
    (2, 6, 4, 23, 5, 2, 2, 1, 2),
    (1, 4, 8, 31, 3, 3, 0, 2, 1),
    (1, 512, 512, 19, 7, 1, 3, 1, 512),
    (1, 8, 8, 13, 4, 1, 0, 3, 4),
    (2, 16, 32, 40, 1, 1, 0, 1, 1),
    (1, 5, 7, 9, 9, 1, 4, 1, 1),
    (1, 4, 6, 2100, 3, 1, 1, 1, 1),
    (1, 64, 1, 301, 3, 1, 0, 1, 1),
]
# B, in, out, T, kernel, stride, padding, output padding, dilation, groups
CONV_TRANSPOSE_CASES = [
    (1, 3, 5, 7, 4, 2, 1, 0, 1, 1),
    (2, 6, 4, 9, 5, 3, 2, 1, 1, 2),
    (1, 512, 512, 5, 32, 16, 8, 0, 1, 512),
    (1, 4, 6, 11, 3, 1, 0, 0, 2, 1),
    (1, 8, 4, 6, 12, 6, 3, 0, 1, 1),
    (1, 16, 8, 1100, 10, 5, 2, 1, 1, 1),
    (1, 12, 12, 5, 8, 4, 0, 0, 1, 3),
]
# B, T, width, eps
LAYER_NORM_CASES = [(2, 5, 17, 1e-5), (1, 3, 512, 1e-6)]
# B, T, width, heads, causal, rotary
ATTENTION_CASES = [(1, 7, 32, 4, True, True), (2, 9, 48, 3, False, True), (1, 6, 32, 2, True, False),
                   (1, 20, 64, 1, False, False)]


def main():
    folder = sys.argv[1]
    torch.set_num_threads(1)
    torch.manual_seed(1234)
    tensors = {}
    cases = []
    for index, (b, cin, cout, t, k, s, p, d, g) in enumerate(CONV_CASES):
        name = f"conv{index}"
        x = torch.randn(b, cin, t)
        w = torch.randn(cout, cin // g, k) / (cin // g * k) ** 0.5
        bias = torch.randn(cout)
        y = F.conv1d(x, w, bias, stride=s, padding=p, dilation=d, groups=g)
        tensors.update({f"{name}.x": x, f"{name}.weight": w, f"{name}.bias": bias, f"{name}.y": y})
        cases.append({"kind": "conv1d", "name": name, "padding": p, "stride": s, "dilation": d, "groups": g})
    for index, (b, cin, cout, t, k, s, p, op, d, g) in enumerate(CONV_TRANSPOSE_CASES):
        name = f"convtr{index}"
        x = torch.randn(b, cin, t)
        w = torch.randn(cin, cout // g, k) / (cin // g * k) ** 0.5
        bias = torch.randn(cout)
        y = F.conv_transpose1d(x, w, bias, stride=s, padding=p, output_padding=op, dilation=d, groups=g)
        tensors.update({f"{name}.x": x, f"{name}.weight": w, f"{name}.bias": bias, f"{name}.y": y})
        cases.append({"kind": "conv_transpose1d", "name": name, "padding": p, "output_padding": op, "stride": s,
                      "dilation": d, "groups": g})
    for index, (b, t, width, eps) in enumerate(LAYER_NORM_CASES):
        name = f"norm{index}"
        x = torch.randn(b, t, width) * 3 + 1
        w = torch.randn(width)
        bias = torch.randn(width)
        tensors.update({f"{name}.x": x, f"{name}.weight": w, f"{name}.bias": bias,
                        f"{name}.y": F.layer_norm(x, (width,), w, bias, eps),
                        f"{name}.y_no_affine": F.layer_norm(x, (width,), None, None, eps)})
        cases.append({"kind": "layer_norm", "name": name, "eps": eps})
    x = torch.randn(3, 7, 33) * 4
    tensors.update({"act.x": x, "act.gelu": F.gelu(x, approximate="none"), "act.elu": F.elu(x, alpha=1.0),
                    "act.softmax": torch.softmax(x, dim=-1), "act.silu": F.silu(x)})
    cases.append({"kind": "activations", "name": "act"})
    for index, (b, t, width, heads, causal, rotary) in enumerate(ATTENTION_CASES):
        name = f"attn{index}"
        x = torch.randn(b, t, width)
        in_proj = torch.randn(3 * width, width) / width ** 0.5
        out_proj = torch.randn(width, width) / width ** 0.5
        tables = rotary_tables(width // heads, 64) if rotary else None
        y, _, _ = attention(x, in_proj, out_proj, heads, causal, tables)
        tensors.update({f"{name}.x": x, f"{name}.self_attn.in_proj.weight": in_proj,
                        f"{name}.self_attn.out_proj.weight": out_proj, f"{name}.y": y})
        cases.append({"kind": "attention", "name": name, "heads": heads, "width": width, "causal": causal,
                      "rotary": rotary})
    write_safetensors(os.path.join(folder, "layers.safetensors"), tensors)
    with open(os.path.join(folder, "cases.json"), "w") as file:
        json.dump(cases, file, indent=1)


if __name__ == "__main__":
    main()
