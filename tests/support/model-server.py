#!/usr/bin/env python3
"""A stand-in download server for the model download tests, on 127.0.0.1.

Serves the files of --root by name, with byte ranges (206, and 416 for a
range past the end), and misbehaves on request:
  --drop-after N   the first answer closes the connection after N body bytes
  --stall-after N  the first answer stops after N body bytes and waits
                   until the client goes away
  --status CODE    every request is answered with that status
  --corrupt        one byte in the middle of every file is changed
  --ignore-range   a range request gets the whole file with 200
  --no-length      answers carry no Content-Length; the end of the
                   connection ends the body
  --redirect-to U  every request is sent on to U + its path with 302
  --endless        answers 200 without a length and sends the file, then
                   zeros, until the client goes away
  --content-range V  every request is answered 206 with that Content-Range
                   and the whole file
  --tls-cert C --tls-key K   serves HTTPS with that certificate
Writes the port it listens on to --port-file, and one line per request,
"<path> <Range header or -> <status>", to --log.
"""
import argparse
import http.server
import os
import select
import ssl
import threading

args = None
log_lock = threading.Lock()
first_answer = threading.Event()


def log_request(path, range_header, status):
    with log_lock, open(args.log, "a") as log:
        log.write(f"{path} {range_header or '-'} {status}\n")


def parse_range(header, size):
    """(first, last) of "bytes=N-" or "bytes=N-M"; None when not that form."""
    if not header or not header.startswith("bytes="):
        return None
    first_text, _, last_text = header[len("bytes="):].partition("-")
    if not first_text.isdigit():
        return None
    first = int(first_text)
    last = int(last_text) if last_text.isdigit() else size - 1
    return first, min(last, size - 1)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *arguments):
        pass

    def do_GET(self):
        name = os.path.basename(self.path)
        path = os.path.join(args.root, name)
        range_header = self.headers.get("Range")
        if args.redirect_to:
            return self.answer_status(302, range_header, {"Location": args.redirect_to + self.path})
        if args.status:
            return self.answer_status(args.status, range_header)
        if args.endless:
            return self.answer_endless(path, range_header)
        if not os.path.isfile(path):
            return self.answer_status(404, range_header)
        with open(path, "rb") as source:
            data = bytearray(source.read())
        if args.corrupt and data:
            data[len(data) // 2] ^= 0xFF
        size = len(data)
        if args.content_range is not None:
            log_request(self.path, range_header, 206)
            self.send_response(206)
            self.send_header("Content-Range", args.content_range)
            self.send_header("Content-Length", str(size))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            return
        wanted = None if args.ignore_range else parse_range(range_header, size)
        if wanted and wanted[0] >= size:
            log_request(self.path, range_header, 416)
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{size}")
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return
        first, last = wanted if wanted else (0, size - 1)
        status = 206 if wanted else 200
        log_request(self.path, range_header, status)
        self.send_response(status)
        if wanted:
            self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
        if not args.no_length:
            self.send_header("Content-Length", str(last - first + 1))
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.send_body(memoryview(data)[first:last + 1])

    def send_body(self, body):
        misbehave = not first_answer.is_set()
        first_answer.set()
        limit = len(body)
        if misbehave and args.drop_after is not None:
            limit = min(limit, args.drop_after)
        if misbehave and args.stall_after is not None:
            limit = min(limit, args.stall_after)
        sent = 0
        while sent < limit:
            step = min(65536, limit - sent)
            self.wfile.write(body[sent:sent + step])
            sent += step
        self.wfile.flush()
        if sent == len(body) and not args.no_length:
            return
        if misbehave and args.stall_after is not None:
            self.wait_for_client_to_leave()
        self.close_connection = True
        self.connection.shutdown(2)

    def answer_endless(self, path, range_header):
        log_request(self.path, range_header, 200)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        with open(path, "rb") as source:
            chunk = source.read()
        zeros = bytes(65536)
        try:
            while True:
                self.wfile.write(chunk)
                chunk = zeros
        except OSError:
            pass

    def wait_for_client_to_leave(self):
        for _ in range(1200):
            readable, _, _ = select.select([self.connection], [], [], 0.1)
            if readable and not self.connection.recv(4096):
                return

    def answer_status(self, status, range_header, headers={}):
        log_request(self.path, range_header, status)
        body = f"{status} from the test server\n".encode()
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--drop-after", type=int)
    parser.add_argument("--stall-after", type=int)
    parser.add_argument("--status", type=int)
    parser.add_argument("--corrupt", action="store_true")
    parser.add_argument("--ignore-range", action="store_true")
    parser.add_argument("--no-length", action="store_true")
    parser.add_argument("--redirect-to")
    parser.add_argument("--endless", action="store_true")
    parser.add_argument("--content-range")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    open(args.log, "a").close()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as port_file:
        port_file.write(str(server.server_address[1]))
    os.replace(temporary, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
