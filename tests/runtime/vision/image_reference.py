#!/usr/bin/python3
"""Prints, as JSON, what PIL's Lanczos resize and a numpy image pipeline make of the
generated pictures named on standard input.

Input: a JSON list of {"kind", "width", "height", "to_width", "to_height"}.
Output: a JSON list of {"pixels": hex RGB bytes of the resized picture}.
"""
import json
import sys

import numpy as np
from PIL import Image


def picture(kind, width, height):
    y, x = np.mgrid[0:height, 0:width].astype(np.int64)
    if kind == "pattern":
        channels = [(x * 3 + y * 5 + c * 40 + ((x // 7) * (y // 5) * 11) % 64) % 256 for c in range(3)]
    else:
        channels = [x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1),
                    (x + y) * 255 // max(width + height - 2, 1)]
    return np.stack(channels, axis=2).astype(np.uint8)


def main():
    cases = json.load(sys.stdin)
    out = []
    for case in cases:
        image = Image.fromarray(picture(case["kind"], case["width"], case["height"]), "RGB")
        resized = image.resize((case["to_width"], case["to_height"]), Image.LANCZOS)
        out.append({"pixels": np.asarray(resized, dtype=np.uint8).tobytes().hex()})
    json.dump(out, sys.stdout)


main()
