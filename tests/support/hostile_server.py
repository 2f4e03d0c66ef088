#!/usr/bin/env python3
"""An HTTPS server that misbehaves on request, for the download tests.

Usage: hostile_server.py CERT KEY [FOLDER]. It listens on a free port of 127.0.0.1, prints that
port on one line and serves until it is terminated. Below /updates/production-v1/ the path names
the answer, N being a byte count; anything after N is ignored, so that a folder such as
status/404/ can stand for a whole update server:

  status/CODE        that status, no body          redirect     302 to exact/4 on this server
  exact/N            N bytes, length declared      over/N       declares and sends N + 1 bytes
  chunked/N          N bytes, length undeclared    two-lengths/N  declares 1 and N, sends N
  identity/N         N bytes, encoding identity    gzip/N       N bytes gzip-compressed
  capital-identity/N N bytes, encoding Identity    shouting-gzip/N  gzip/N, CONTENT-ENCODING
  continue/N         100 Continue, then exact/N
  early-hints/N      103 with a foreign encoding and length, then exact/N
  silent             reads the request, says nothing
  trickle/N          declares N, then sends one byte every 0.25 s
  headers            the request's headers as the body, one "Name: value" a line
  folder/NAME        the file NAME of FOLDER, length declared, or a 404
  drip/MS/NAME       folder/NAME in five pieces, each after a pause of MS milliseconds
  paced/N/MS/NAME    folder/NAME; a NAME in files/ N bytes at once, N more after each pause of MS
                     milliseconds (the rest of a release whole, so that only its files trickle)
  cut/N/NAME         folder/NAME, its whole length declared, but the connection closed after N
                     bytes; a Range request is answered as ranged/honest/NAME answers it
  encoded/NAME       folder/NAME, with Content-Encoding zstd when NAME is a compressed copy
  missing/N          404 with a page of N bytes, length declared
  connection         the number of the connection it came on, counting from 1 as they open

Ranges. A Range "bytes=A-B" (or "bytes=A-", to the end) of a file of N bytes whose byte i is i * 7 mod 256 (range-*/N), or of
the file NAME of FOLDER (ranged/MODE/NAME; without a Range, NAME whole; a finer index honestly),
answered as:

  honest   206, Content-Range "bytes A-B/N", Content-Length B - A + 1, the bytes
  whole    200 with the whole file          other-range  206 naming A+1-B+1 instead
  other-total  206 naming the total N + 1   short        one byte less than declared, then closed
  long     declares and sends one byte more two-ranges   two Content-Range headers
  chunked  no Content-Length, chunked       gzip         Content-Encoding gzip
  trickle  as honest, one byte every 0.25 s
"""
import gzip
import http.server
import os
import ssl
import sys
import threading
import time

PREFIX = "/updates/production-v1/"
FOLDER = None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    opened = 0
    opened_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        with Handler.opened_lock:
            Handler.opened += 1
            self.connection_number = Handler.opened

    def answer(self, status, body=b"", headers=(), declare=True):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if declare:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def served(self, name):
        """The bytes of NAME in the served folder, or None (after a 404) when there are none."""
        path = os.path.join(FOLDER or "/nonexistent", name)
        if ".." in name.split("/") or not os.path.isfile(path):
            self.answer(404)
            return None
        with open(path, "rb") as file:
            return file.read()

    def paced(self, content, step, pause, before_first):
        """Answers `content` whole, its length declared, `step` bytes at a time after a pause of
        `pause` seconds between them, and before the first too when `before_first`."""
        self.answer(200, headers=[("Content-Length", str(len(content)))], declare=False)
        for start in range(0, max(len(content), 1), step):
            if start or before_first:
                time.sleep(pause)
            self.wfile.write(content[start:start + step])
            self.wfile.flush()

    def asked_range(self):
        """The first and last byte of the request's single range, or None without one."""
        value = self.headers.get("Range", "")
        if not value.startswith("bytes=") or "," in value:
            return None
        first, _, last = value[len("bytes="):].partition("-")
        return int(first), int(last) if last else None

    def ranged(self, mode, content):
        """Answers a Range request for `content` as MODE says, or the whole of it without one."""
        asked = self.asked_range()
        if asked is None or mode == "whole":
            self.answer(200, content)
            return
        first, last = asked
        total = len(content)
        if last is None or last >= total:
            last = total - 1
        body = content[first:last + 1]
        named = {"other-range": f"bytes {first + 1}-{last + 1}/{total}",
                 "other-total": f"bytes {first}-{last}/{total + 1}"}.get(
                     mode, f"bytes {first}-{last}/{total}")
        headers = [("Content-Range", named)]
        if mode == "two-ranges":
            headers.append(("Content-Range", named))
        if mode == "short":
            self.answer(206, headers=headers + [("Content-Length", str(len(body)))],
                        declare=False)
            self.wfile.write(body[:-1])
            self.wfile.flush()
            self.close_connection = True
        elif mode == "long":
            self.answer(206, body + b"v", headers)
        elif mode == "chunked":
            self.answer(206, b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body),
                        headers + [("Transfer-Encoding", "chunked")], declare=False)
        elif mode == "gzip":
            self.answer(206, body, headers + [("Content-Encoding", "gzip")])
        elif mode == "trickle":
            self.answer(206, headers=headers + [("Content-Length", str(len(body)))],
                        declare=False)
            for at in range(len(body)):
                self.wfile.write(body[at:at + 1])
                self.wfile.flush()
                time.sleep(0.25)
        else:
            self.answer(206, body, headers)

    def do_GET(self):
        kind, _, argument = self.path.removeprefix(PREFIX).partition("/")
        number, _, rest = argument.partition("/")
        count = int(number) if number.isdigit() else 0
        body = b"v" * count
        try:
            if kind == "status":
                self.answer(count)
            elif kind == "missing":
                self.answer(404, body)
            elif kind == "connection":
                self.answer(200, str(self.connection_number).encode())
            elif kind == "redirect":
                self.answer(302, headers=[("Location", PREFIX + "exact/4")])
            elif kind == "exact":
                self.answer(200, body)
            elif kind == "over":
                self.answer(200, body + b"v")
            elif kind == "identity":
                self.answer(200, body, [("Content-Encoding", "identity")])
            elif kind == "gzip":
                self.answer(200, gzip.compress(body), [("Content-Encoding", "gzip")])
            elif kind == "capital-identity":
                self.answer(200, body, [("Content-Encoding", "Identity")])
            elif kind == "shouting-gzip":
                self.answer(200, gzip.compress(body), [("CONTENT-ENCODING", "gzip")])
            elif kind == "continue":
                self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
                self.answer(200, body)
            elif kind == "early-hints":
                self.wfile.write(b"HTTP/1.1 103 Early Hints\r\nContent-Encoding: gzip\r\n"
                                 b"Content-Length: 1\r\n\r\n")
                self.answer(200, body)
            elif kind == "two-lengths":
                self.answer(200, body, [("Content-Length", "1")])
            elif kind == "chunked":
                self.answer(200, b"%x\r\n%s\r\n0\r\n\r\n" % (count, body) if count else b"0\r\n\r\n",
                            [("Transfer-Encoding", "chunked")], declare=False)
            elif kind == "headers":
                self.answer(200, "".join(f"{name}: {value}\n"
                                         for name, value in self.headers.items()).encode())
            elif kind == "silent":
                time.sleep(3600)
            elif kind == "folder":
                content = self.served(argument)
                if content is not None:
                    self.answer(200, content)
            elif kind == "encoded":
                content = self.served(argument)
                if content is not None:
                    encoding = [("Content-Encoding", "zstd")] if argument.endswith(".zst") else []
                    self.answer(200, content, encoding)
            elif kind == "drip":
                content = self.served(rest)
                if content is not None:
                    self.paced(content, max((len(content) + 4) // 5, 1), count / 1000, True)
            elif kind == "paced":
                pause, _, name = rest.partition("/")
                content = self.served(name)
                if content is not None and not name.startswith("files/"):
                    self.answer(200, content)
                elif content is not None:
                    self.paced(content, count, int(pause) / 1000, False)
            elif kind.startswith("range-"):
                self.ranged(kind.removeprefix("range-"), bytes(i * 7 % 256 for i in range(count)))
            elif kind == "ranged":
                mode, _, name = argument.partition("/")
                content = self.served(name)
                if content is not None:
                    # A file's finer index is answered honestly: the mode is for the file's ranges.
                    self.ranged("honest" if name.endswith(".finer") else mode, content)
            elif kind == "cut":
                content = self.served(rest)
                if content is not None and self.asked_range() is not None:
                    self.ranged("honest", content)
                elif content is not None:
                    self.answer(200, headers=[("Content-Length", str(len(content)))],
                                declare=False)
                    self.wfile.write(content[:count])
                    self.wfile.flush()
                    self.close_connection = True
            elif kind == "trickle":
                self.answer(200, headers=[("Content-Length", str(count))], declare=False)
                for _ in range(count):
                    self.wfile.write(b"t")
                    self.wfile.flush()
                    time.sleep(0.25)
            else:
                self.answer(404)
        except (OSError, ssl.SSLError):
            pass  # the client hung up, as it should on most of these answers


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes are part of the tests


def main():
    global FOLDER
    certificate, key = sys.argv[1:3]
    FOLDER = sys.argv[3] if len(sys.argv) > 3 else None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server = Server(("127.0.0.1", 0), Handler)
    # The handshake runs in the handler's thread, so a stalled client never blocks accepting.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
