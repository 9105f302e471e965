"""An origin that misbehaves on purpose, for the edge worker's tests: it serves one file by byte range under fixed
validators, and answers some ranges with more bytes than were asked for (declared so, or sent chunked without a
length), endlessly for the stub's first 64 KiB."""

import http.server
import re
import threading

HEAD_RANGE = "bytes=0-65535"
ETAG = '"5f3759df-1"'
LAST_MODIFIED = "Mon, 14 Dec 2026 00:00:00 GMT"


class FaultyOrigin:
    # head-*: the answer to the head's range runs on without end (declaring 8 GiB, or chunked); range-*: every range
    # but the head's and the last one (the certificate table's) carries one byte more than asked for.
    FAULTS = ["head-declares-8-gib", "head-chunked-endless", "range-declares-one-more", "range-chunked-one-more"]

    def __init__(self, path, fault):
        assert fault in self.FAULTS, fault
        self.data = path.read_bytes()
        self.fault = fault
        self.server = None
        self.port = None

    def start(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def _handler(self):
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_HEAD(self):
                self.send_response(200)
                self.validators()
                self.send_header("Content-Length", str(len(origin.data)))
                self.end_headers()

            def do_GET(self):
                match = re.fullmatch(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
                if match is None:
                    self.send_response(200)
                    self.validators()
                    self.send_header("Content-Length", str(len(origin.data)))
                    self.end_headers()
                    self.wfile.write(origin.data)
                    return
                start, last = int(match[1]), min(int(match[2]), len(origin.data) - 1)
                body = origin.data[start:last + 1]
                head = self.headers["Range"] == HEAD_RANGE
                faulty = origin.fault.startswith("head-") == head and (head or last != len(origin.data) - 1)
                self.send_response(206)
                self.validators()
                self.send_header("Content-Range", f"bytes {start}-{last}/{len(origin.data)}")
                try:
                    if not faulty:
                        self.send_header("Content-Length", str(len(body)))
                        self.end_headers()
                        self.wfile.write(body)
                    elif origin.fault == "head-declares-8-gib":
                        self.send_header("Content-Length", str(8 << 30))
                        self.end_headers()
                        self.endless(lambda chunk: chunk)
                    elif origin.fault == "head-chunked-endless":
                        self.chunked_start()
                        self.endless(self.chunk)
                    elif origin.fault == "range-declares-one-more":
                        self.send_header("Content-Length", str(len(body) + 1))
                        self.end_headers()
                        self.wfile.write(body + b"\0")
                    else:
                        self.chunked_start()
                        self.wfile.write(self.chunk(body + b"\0") + b"0\r\n\r\n")
                except (BrokenPipeError, ConnectionResetError):
                    self.close_connection = True

            def validators(self):
                self.send_header("ETag", ETAG)
                self.send_header("Last-Modified", LAST_MODIFIED)
                self.send_header("Accept-Ranges", "bytes")

            def chunked_start(self):
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()

            @staticmethod
            def chunk(data):
                return b"%x\r\n%s\r\n" % (len(data), data)

            def endless(self, frame):
                zeros = frame(bytes(65536))
                for _ in range((8 << 30) // 65536):
                    self.wfile.write(zeros)

        return Handler
