#!/usr/bin/python3
"""Writes that pile up, as a PLC or a script gone wrong would send them, to the
Modbus TCP server on 127.0.0.1:PORT, over plain sockets each waiting only for
its reply: TARES coil writes back to back, then SETS writes of SV03 back to
back (1, 2, ...), then, for SECONDS, SV03-SV06 in one write every 0.5 s with new
values each time. Prints, on one line: the monotonic times the flood began, the
flood ended, the paced writes began and ended; the TARE writes answered ok and
with exception 6; the SV03 writes answered ok; the paced writes answered ok."""

import socket
import struct
import sys
import time

port, tares, sets, seconds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])


def float_words(value):
    return list(struct.unpack(">HH", struct.pack(">f", value)))


class Client:
    def __init__(self):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.transaction = 0

    def ask(self, pdu):
        """The reply's function code: the request's, or it with 0x80 and the exception."""
        self.transaction = (self.transaction + 1) & 0xFFFF
        self.s.sendall(struct.pack(">HHHB", self.transaction, 0, len(pdu) + 1, 1) + pdu)
        header = self.recv(7)
        length = struct.unpack(">H", header[4:6])[0]
        body = self.recv(length - 1)
        return body[0], body[1] if body[0] & 0x80 else 0

    def recv(self, size):
        data = b""
        while len(data) < size:
            chunk = self.s.recv(size - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data


def write_registers(address, words):
    return struct.pack(">BHHB", 0x10, address, len(words), 2 * len(words)) + struct.pack(
        ">%dH" % len(words), *words)


client = Client()
began = time.monotonic()
tare_ok = tare_busy = 0
for _ in range(tares):
    function, code = client.ask(struct.pack(">BHH", 0x05, 0, 0xFF00))
    tare_ok += function == 0x05
    tare_busy += code == 6
set_ok = 0
for i in range(1, sets + 1):
    function, _ = client.ask(write_registers(104, float_words(float(i))))
    set_ok += function == 0x10
ended = time.monotonic()

paced_began = time.monotonic()
paced_ok = 0
n = 0
while time.monotonic() < paced_began + seconds:
    n += 1
    words = []
    for k in range(4):
        words += float_words(float(n + k))
    function, _ = client.ask(write_registers(104, words))
    paced_ok += function == 0x10
    time.sleep(max(0.0, paced_began + n * 0.5 - time.monotonic()))
paced_ended = time.monotonic()
print("%.6f %.6f %.6f %.6f %d %d %d %d" % (began, ended, paced_began, paced_ended, tare_ok,
                                           tare_busy, set_ok, paced_ok))
