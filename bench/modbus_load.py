#!/usr/bin/python3
"""CLIENTS Modbus TCP clients on 127.0.0.1:PORT, each reading input registers 0-6
back to back for SECONDS; prints: requests answered, requests/s, p50 and p99 latency
in ms, and errors. Plain sockets, so the client's own cost stays small, and one
process per client: threads would wait for Python's lock, which is the client's
latency, not the server's."""

import socket
import struct
import sys
import multiprocessing
import time

port, clients, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
request_pdu = bytes.fromhex("0400000007")
reply_size = 7 + 2 + 14  # MBAP header, function and byte count, 7 registers


def run(deadline):
    latencies, errors = [], 0
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        transaction = 0
        while time.monotonic() < deadline:
            transaction = (transaction + 1) & 0xFFFF
            frame = struct.pack(">HHHB", transaction, 0, len(request_pdu) + 1, 1) + request_pdu
            start = time.perf_counter_ns()
            s.sendall(frame)
            reply = b""
            while len(reply) < reply_size:
                chunk = s.recv(reply_size - len(reply))
                if not chunk:
                    raise ConnectionError("closed")
                reply += chunk
            latencies.append(time.perf_counter_ns() - start)
            if reply[:2] != struct.pack(">H", transaction) or reply[7] != 4:
                errors += 1
    return latencies, errors


deadline = time.monotonic() + seconds
with multiprocessing.Pool(clients) as pool:
    results = pool.map(run, [deadline] * clients)
every = sorted(x for latencies, _ in results for x in latencies)
count = len(every)
p50 = every[count // 2] / 1e6 if count else 0
p99 = every[min(count - 1, count * 99 // 100)] / 1e6 if count else 0
print(count, count / seconds, p50, p99, sum(errors for _, errors in results))
