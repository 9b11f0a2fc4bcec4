#!/usr/bin/env python3
"""A tiny WebSocket client for the wine test: connects to ws://127.0.0.1:PORT/pm3 from Linux
and checks the first text message the server sends.

  ws_client.py PORT first-message TEXT   the first text frame's payload is exactly TEXT
                                         (escapes such as \\n are read as in Python)
  ws_client.py PORT handshake            the server accepts a WebSocket on /pm3
  ws_client.py PORT refused              nothing listens on PORT any more

Retries the connection until the timeout (the server may still be starting or restarting),
then waits for the message. Exits 0 when the expectation held, 1 otherwise. Standard library
only.
"""
import base64
import hashlib
import os
import socket
import struct
import sys
import time

TIMEOUT_S = 60
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("connection closed by the server")
        data += chunk
    return data


class Connection:
    """The socket after the handshake, with the bytes that came with its answer: the server
    may send its first frame in the same segment as the 101 response."""

    def __init__(self, sock, pending):
        self.sock = sock
        self.pending = pending

    def recv(self, n):
        if self.pending:
            chunk, self.pending = self.pending[:n], self.pending[n:]
            return chunk
        return self.sock.recv(n)

    def sendall(self, data):
        self.sock.sendall(data)

    def close(self):
        self.sock.close()


def handshake(sock, port):
    """Upgrades sock to a WebSocket on /pm3; returns it as a Connection."""
    key = base64.b64encode(os.urandom(16)).decode()
    request = (
        "GET /pm3 HTTP/1.1\r\n"
        f"Host: 127.0.0.1:{port}\r\n"
        "Upgrade: websocket\r\n"
        "Connection: Upgrade\r\n"
        f"Sec-WebSocket-Key: {key}\r\n"
        "Sec-WebSocket-Version: 13\r\n"
        "User-Agent: kelvane-wine-test\r\n\r\n"
    )
    sock.sendall(request.encode())
    response = b""
    while b"\r\n\r\n" not in response:
        chunk = sock.recv(1024)
        if not chunk:
            raise ConnectionError("connection closed during the handshake")
        response += chunk
    head, pending = response.split(b"\r\n\r\n", 1)
    head = head.decode("latin-1")
    if not head.startswith("HTTP/1.1 101"):
        fail("handshake refused: " + head.splitlines()[0])
    headers = {}
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    if headers.get("sec-websocket-accept") != accept:
        fail("handshake answer lacks the right Sec-WebSocket-Accept")
    return Connection(sock, pending)


def read_frame(sock):
    """(opcode, payload) of the next frame (the server sends whole, unmasked messages)."""
    first, second = read_exactly(sock, 2)
    length = second & 0x7F
    if length == 126:
        (length,) = struct.unpack(">H", read_exactly(sock, 2))
    elif length == 127:
        (length,) = struct.unpack(">Q", read_exactly(sock, 8))
    return first & 0x0F, read_exactly(sock, length)


def next_text_frame(sock):
    while True:
        opcode, payload = read_frame(sock)
        if opcode == 0x1:
            return payload
        if opcode == 0x8:
            raise ConnectionError("server closed the connection")


def close_cleanly(sock):
    """Sends a masked close frame (1000, normal) and waits for the server's close."""
    mask = os.urandom(4)
    body = struct.pack(">H", 1000)
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(body))
    try:
        sock.sendall(bytes([0x88, 0x80 | len(body)]) + mask + masked)
        while read_frame(sock)[0] != 0x8:
            pass
    except (OSError, ConnectionError):
        pass  # the server went first; nothing left to close
    sock.close()


def connect(port, deadline):
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError as error:
            if time.monotonic() > deadline:
                fail(f"cannot connect to 127.0.0.1:{port}: {error}")
            time.sleep(0.2)


def first_message(port, expected):
    deadline = time.monotonic() + TIMEOUT_S
    sock = connect(port, deadline)
    sock.settimeout(TIMEOUT_S)
    sock = handshake(sock, port)
    try:
        payload = next_text_frame(sock)
    except (OSError, ConnectionError) as error:
        fail(f"no message on port {port}: {error}")
    close_cleanly(sock)
    if payload != expected:
        fail(f"first message on port {port} was {payload!r}, expected {expected!r}")
    print(f"port {port}: first message {payload!r}")


def opens(port):
    sock = connect(port, time.monotonic() + TIMEOUT_S)
    sock.settimeout(TIMEOUT_S)
    close_cleanly(handshake(sock, port))
    print(f"port {port}: WebSocket on /pm3 accepted")


def refused(port):
    deadline = time.monotonic() + TIMEOUT_S
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
        except OSError:
            print(f"port {port}: nothing listens")
            return
        if time.monotonic() > deadline:
            fail(f"port {port} still accepts connections")
        time.sleep(0.2)


def main(argv):
    if len(argv) >= 3 and argv[2] == "first-message" and len(argv) == 4:
        first_message(int(argv[1]), argv[3].encode().decode("unicode_escape").encode())
    elif len(argv) == 3 and argv[2] == "handshake":
        opens(int(argv[1]))
    elif len(argv) == 3 and argv[2] == "refused":
        refused(int(argv[1]))
    else:
        fail("usage: ws_client.py PORT first-message TEXT | PORT handshake | PORT refused")


if __name__ == "__main__":
    main(sys.argv)
