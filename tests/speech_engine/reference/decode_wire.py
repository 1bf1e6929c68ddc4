#!/usr/bin/python3
"""An independent reader of the call boundary's byte forms, with Python's struct module.

Usage: decode_wire.py KIND FILE, KIND one of config, chunk; prints the record as JSON.
"""
import json
import struct
import sys


def main():
    kind, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    if kind == "config":
        voice, temperature, top_p, speed, steps, fixed, seed = struct.unpack(">IfffIBI", data)
        assert fixed in (0, 1)
        record = {"voice_index": voice, "temperature": temperature, "top_p": top_p, "speed": speed,
                  "consistency_steps": steps, "use_fixed_seed": bool(fixed), "seed": seed}
    elif kind == "chunk":
        (length,) = struct.unpack(">i", data[:4])
        samples = list(struct.unpack(f"<{length // 4}f", data[4:4 + length]))
        rate, final = struct.unpack(">IB", data[4 + length:])
        record = {"samples": samples, "sample_rate": rate, "is_final": bool(final)}
    else:
        raise SystemExit(f"unknown kind {kind}")
    print(json.dumps(record))


if __name__ == "__main__":
    main()
