"""A loopback stand-in for intervals.icu's activity upload, for the Windows program under
wine: POST /api/v1/athlete/<athlete>/activities with basic authentication (user API_KEY, the
key as password) and a multipart/form-data part "file". A wrong key is 401, anything else
that is not such an upload 400 or 404; an upload is 201 with the new activity's id, and its
file is written to <folder>/<n>.fit once it is a whole FIT (header and CRC checked).

Usage: fake_intervals.py PORT ATHLETE KEY FOLDER (serves until killed)."""
import base64
import http.server
import os
import sys

port, athlete, key, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
os.makedirs(folder, exist_ok=True)
uploads = 0


def fit_crc(data):
    table = [0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
             0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400]
    crc = 0
    for byte in data:
        for nibble in (byte & 0xF, byte >> 4):
            tmp = table[crc & 0xF]
            crc = (crc >> 4) & 0x0FFF
            crc = crc ^ tmp ^ table[nibble]
    return crc


def whole_fit(data):
    if len(data) < 16 or data[0] != 14 or data[8:12] != b".FIT":
        return False
    size = int.from_bytes(data[4:8], "little")
    return 14 + size + 2 == len(data) and fit_crc(data) == 0


class Service(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        global uploads
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        expected = "Basic " + base64.b64encode(f"API_KEY:{key}".encode()).decode()
        if self.headers.get("Authorization") != expected:
            return self.answer(401, b'{"status":401,"error":"Unauthorized"}')
        if self.path.split("?")[0] != f"/api/v1/athlete/{athlete}/activities":
            return self.answer(404, b'{"status":404,"error":"Not Found"}')
        kind = self.headers.get("Content-Type", "")
        if not kind.startswith("multipart/form-data; boundary="):
            return self.answer(400, b'{"status":400,"error":"Expected multipart file"}')
        boundary = b"--" + kind.split("boundary=", 1)[1].encode()
        head, _, rest = body.partition(b"\r\n\r\n")
        if not head.startswith(boundary) or b'name="file"' not in head:
            return self.answer(400, b'{"status":400,"error":"Expected multipart file"}')
        data = rest[: rest.rfind(b"\r\n" + boundary + b"--")]
        if not whole_fit(data):
            return self.answer(422, b'{"status":422,"error":"Not a FIT file"}')
        uploads += 1
        with open(os.path.join(folder, f"{uploads}.fit"), "wb") as f:
            f.write(data)
        self.answer(201, f'{{"id":"i{1000 + uploads}"}}'.encode())

    def log_message(self, *args):
        pass


http.server.HTTPServer(("127.0.0.1", port), Service).serve_forever()
