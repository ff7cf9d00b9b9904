#!/usr/bin/env python3
"""A stand-in speech-to-text server that misbehaves on request.

It takes multipart transcription requests as whisper.cpp's server and
OpenAI-compatible endpoints do, records each request as one JSON line (path,
authorization header, form fields, size of the file field) and answers the
n-th request with the n-th --answer (the last one repeats):

  ok         verbose JSON with one segment covering the audio
  empty      verbose JSON with no segments and no text
  text-only  text but no segments
  garbage    200 with a body that is not JSON
  500, 404   that status with a short error body
  cut        200 announcing a longer body than it sends, then closes
  close      closes the connection without an answer
  stall      sends nothing for --stall-seconds, then answers as "ok"
  echo-401   401 with the request's authorization header in the body
  echo-401-late  401 whose page echoes the authorization header after 193
             spaces, so that the key begins 215 bytes in

Usage: SpeechServerStandIn.py --port-file F --requests F [--answer MODE]...
       [--stall-seconds S]
The port (bound by the system) is written to the port file once the server
listens.
"""

import argparse
import ctypes
import json
import signal
import os
import sys
import threading
import time
from email import policy
from email.parser import BytesParser
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def wave_seconds(data):
    """Length of a 16-bit PCM WAVE file's audio, 0 when it is not one."""
    if len(data) < 44 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return 0.0
    channels = int.from_bytes(data[22:24], "little") or 1
    rate = int.from_bytes(data[24:28], "little") or 16000
    return max(0, len(data) - 44) / (2 * channels * rate)


def parse_form(content_type, body):
    message = BytesParser(policy=policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    fields = {}
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        fields[name] = part.get_payload(decode=True) or b""
    return fields


class Handler(BaseHTTPRequestHandler):
    server_version = "StandIn/1"

    def log_message(self, format, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def answer(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.read_body()
        fields = parse_form(self.headers.get("Content-Type", ""), body)
        audio = fields.pop("file", b"")
        record = {
            "path": self.path,
            "authorization": self.headers.get("Authorization", ""),
            "fields": {name: value.decode("utf-8", "replace") for name, value in fields.items()},
            "fileBytes": len(audio),
        }
        mode = self.server.next_answer()
        with self.server.record_lock:
            with open(self.server.requests_path, "a", encoding="utf-8") as out:
                out.write(json.dumps(record) + "\n")
        seconds = wave_seconds(audio)
        ok = json.dumps({
            "task": "transcribe", "language": "english", "duration": seconds,
            "text": " hello from the stand-in",
            "segments": [{"id": 0, "start": 0.0, "end": seconds, "text": " hello from the stand-in"}],
        }).encode()
        if mode == "ok":
            self.answer(200, ok)
        elif mode == "empty":
            self.answer(200, b'{"task":"transcribe","text":"","segments":[]}')
        elif mode == "text-only":
            self.answer(200, b'{"text":" words without segments"}')
        elif mode == "garbage":
            self.answer(200, b"<html>this is not JSON")
        elif mode == "echo-401":
            self.answer(401, b'{"error":"bad key: ' + self.headers.get("Authorization", "").encode() + b'"}')
        elif mode == "echo-401-late":
            header = self.headers.get("Authorization", "").encode()
            self.answer(401, b" " * 193 + b"Authorization: " + header + b"\n", "text/html")
        elif mode in ("500", "404"):
            self.answer(int(mode), b'{"error":"stand-in says ' + mode.encode() + b'"}')
        elif mode == "cut":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(ok) * 2))
            self.end_headers()
            self.wfile.write(ok[: len(ok) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif mode == "close":
            self.close_connection = True
        elif mode == "stall":
            time.sleep(self.server.stall_seconds)
            self.answer(200, ok)
        else:
            self.answer(500, b"unknown stand-in mode")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, answers, requests_path, stall_seconds):
        super().__init__(("127.0.0.1", 0), Handler)
        self.answers = answers
        self.requests_path = requests_path
        self.stall_seconds = stall_seconds
        self.record_lock = threading.Lock()
        self.count = 0

    def next_answer(self):
        with self.record_lock:
            mode = self.answers[min(self.count, len(self.answers) - 1)]
            self.count += 1
            return mode


def end_with_parent():
    """The test that started the server may crash: the server goes with it."""
    try:
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)   # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def main():
    end_with_parent()
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--requests", required=True)
    parser.add_argument("--answer", action="append", default=[])
    parser.add_argument("--stall-seconds", type=float, default=30.0)
    arguments = parser.parse_args()
    server = Server(arguments.answer or ["ok"], arguments.requests, arguments.stall_seconds)
    temporary = arguments.port_file + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(str(server.server_address[1]))
    os.rename(temporary, arguments.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
