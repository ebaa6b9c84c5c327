"""Load for bench/http: plain HTTP clients against kivora --http.

  http_load.py requests PORT PATH SECONDS CLIENTS
      CLIENTS keep-alive connections asking PATH back to back for SECONDS;
      prints "answered per_second p50_ms p99_ms wrong".
  http_load.py streams PORT CLIENTS SECONDS
      CLIENTS connections to /api/v1/events, read for SECONDS; prints
      "events_per_client_min events_per_client_max".
"""
import http.client
import selectors
import socket
import sys
import threading
import time


def requests(port, path, seconds, clients):
    latencies = []
    wrong = [0]
    lock = threading.Lock()
    end = time.monotonic() + seconds

    def client():
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        mine = []
        bad = 0
        while time.monotonic() < end:
            began = time.perf_counter()
            connection.request("GET", path)
            response = connection.getresponse()
            body = response.read()
            mine.append(time.perf_counter() - began)
            if response.status != 200 or not body:
                bad += 1
        connection.close()
        with lock:
            latencies.extend(mine)
            wrong[0] += bad

    threads = [threading.Thread(target=client) for _ in range(clients)]
    began = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    elapsed = time.monotonic() - began
    latencies.sort()
    n = len(latencies)
    p50 = latencies[n // 2] * 1000 if n else 0
    p99 = latencies[min(n - 1, int(n * 0.99))] * 1000 if n else 0
    print(f"{n} {n / elapsed:.1f} {p50:.3f} {p99:.3f} {wrong[0]}")


def streams(port, clients, seconds):
    selector = selectors.DefaultSelector()
    counts = {}
    for _ in range(clients):
        sock = socket.create_connection(("127.0.0.1", port))
        sock.sendall(b"GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        sock.setblocking(False)
        selector.register(sock, selectors.EVENT_READ)
        counts[sock] = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for key, _ in selector.select(timeout=0.5):
            data = key.fileobj.recv(65536)
            counts[key.fileobj] += data.count(b"event: state\n")
    for sock in counts:
        sock.close()
    print(f"{min(counts.values())} {max(counts.values())}")


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "requests":
        requests(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), int(sys.argv[5]))
    else:
        streams(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]))
