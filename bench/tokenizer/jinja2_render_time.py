"""Times Python's Jinja2, set up as the chat-template reference test sets it up, on one
template and one set of variables: reads {"source", "variables", "runs"} as JSON on stdin
and prints the median and the fastest render time in milliseconds.
"""
import importlib.util
import json
import sys
import time
from datetime import datetime
from pathlib import Path

reference = Path(__file__).resolve().parents[2] / "tests/runtime/tokenizer/jinja2-reference.py"
spec = importlib.util.spec_from_file_location("jinja2_reference", reference)
module = importlib.util.module_from_spec(spec)
spec.loader.exec_module(module)

job = json.load(sys.stdin)
template = module.environment(datetime(2024, 7, 26, 9, 30)).from_string(job["source"])
times = []
for _ in range(job["runs"]):
    start = time.perf_counter()
    template.render(**job["variables"])
    times.append((time.perf_counter() - start) * 1000)
times.sort()
print(f"{times[len(times) // 2]} {times[0]}")
