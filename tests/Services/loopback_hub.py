"""A fake model hub on 127.0.0.1 for the download tests.

Serves the files under --root at their relative paths (query strings are ignored), with
real byte ranges. Prints "port <n>" once listening. Reads commands from stdin, one JSON
object per line, and answers each with one line:

  {"fault": {...}}      queue a misbehaviour; answers "ok"
  {"requests": true}    answers the JSON list of requests seen so far, each with the
                        client's port as "peer" (equal for requests on one connection)
  {"clear": true}       forgets requests and queued faults; answers "ok"

A fault applies to the next requests (its "times", default 1) whose path equals its
"path" and, when given, whose Range starts at its "start". Its "kind":
  status      answer with its "status" and an empty body
  whole       answer 200 with the whole file, whatever the Range
  wrongRange  a Content-Range whose total is one byte too large
  noRange     206 without Content-Range
  short       a correct Content-Range but 10 bytes fewer, with a matching Content-Length
  long        10 bytes more than the range, with a matching Content-Length
  drop        send half the range, then close the connection
  stall       send 1 KiB of the range, then wait its "seconds" before closing
  redirect    302 to the same file under /_redirected, or to its "location" when given
  hugeLength  a correct Content-Range with a Content-Length of 10^15, then the range
  drip        the range one byte every "interval" seconds (0.05 by default)
  garbage     bytes that are no HTTP answer, then the connection is closed
"""

import argparse
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

lock = threading.Lock()
faults = []
requests = []


def take_fault(path, start):
    with lock:
        for fault in faults:
            if fault.get("path") != path:
                continue
            if "start" in fault and fault["start"] != start:
                continue
            fault["times"] = fault.get("times", 1) - 1
            if fault["times"] <= 0:
                faults.remove(fault)
            return fault
    return None


def parse_range(header, size):
    if not header or not header.startswith("bytes="):
        return None
    first, _, last = header[len("bytes="):].partition("-")
    start = int(first)
    end = int(last) if last else size - 1
    return start, min(end, size - 1)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, format, *args):
        pass

    def send_file_part(self, handle, offset, count):
        self.wfile.flush()
        while count > 0:
            sent = os.sendfile(self.connection.fileno(), handle.fileno(), offset, count)
            if sent == 0:
                return
            offset += sent
            count -= sent

    def answer(self, status, headers=(), body=b""):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def do_GET(self):
        parts = urlsplit(self.path)
        path = unquote(parts.path)
        range_header = self.headers.get("Range")
        with lock:
            requests.append({
                "peer": self.client_address[1],
                "path": parts.path,
                "query": parts.query,
                "range": range_header,
                "acceptEncoding": self.headers.get("Accept-Encoding"),
            })
        served = path[len("/_redirected"):] if path.startswith("/_redirected/") else path
        pieces = served.lstrip("/").split("/")
        file_path = os.path.join(self.root, *pieces)
        if ".." in pieces or not os.path.isfile(file_path):
            return self.answer(404, body=b"not found")
        size = os.path.getsize(file_path)
        requested = parse_range(range_header, size)
        start, end = requested if requested else (0, size - 1)
        fault = take_fault(path, start) or {}
        kind = fault.get("kind")

        if kind == "status":
            return self.answer(fault["status"], body=b"failure")
        if kind == "redirect":
            target = fault.get("location") or "/_redirected" + parts.path + ("?" + parts.query if parts.query else "")
            return self.answer(302, [("Location", target)], b"moved")
        if kind == "garbage":
            self.wfile.write(b"\x00\x01 not an answer \xff\r\n\r\n")
            self.close_connection = True
            return
        if requested is None or kind == "whole":
            start, end, status = 0, size - 1, 200
        elif start >= size:
            return self.answer(416, [("Content-Range", f"bytes */{size}")])
        else:
            status = 206
        length = end - start + 1

        self.send_response(status)
        if status == 206 and kind != "noRange":
            total = size + 1 if kind == "wrongRange" else size
            self.send_header("Content-Range", f"bytes {start}-{end}/{total}")
        sent = length - 10 if kind == "short" else length + 10 if kind == "long" else length
        self.send_header("Content-Length", str(10**15 if kind == "hugeLength" else sent))
        # A faithful answer keeps its connection open for the next request, as hubs do.
        if kind is not None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        with open(file_path, "rb") as handle:
            if kind == "drop":
                self.send_file_part(handle, start, length // 2)
            elif kind == "stall":
                self.send_file_part(handle, start, min(1024, length))
                time.sleep(fault.get("seconds", 30))
            elif kind == "drip":
                for offset in range(start, start + length):
                    self.send_file_part(handle, offset, 1)
                    time.sleep(fault.get("interval", 0.05))
            elif kind == "long":
                self.send_file_part(handle, start, length)
                self.wfile.write(b"x" * 10)
            else:
                self.send_file_part(handle, start, sent)


def serve_commands():
    for line in sys.stdin:
        command = json.loads(line)
        with lock:
            if "fault" in command:
                faults.append(dict(command["fault"]))
                answer = "ok"
            elif "requests" in command:
                answer = json.dumps(requests)
            else:
                faults.clear()
                requests.clear()
                answer = "ok"
        sys.stdout.write(answer + "\n")
        sys.stdout.flush()
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    arguments = parser.parse_args()
    Handler.root = arguments.root
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    sys.stdout.write(f"port {server.server_address[1]}\n")
    sys.stdout.flush()
    threading.Thread(target=serve_commands, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
