"""Modbus TCP clients at a steady rate: python3 modbus_load.py PORT CLIENTS
RATE SECONDS UNIT_ID[,UNIT_ID...]. Each client keeps one connection and sends
RATE reads a second (function 1 to 4 in turn, each unit in turn, ranges
inside the map), waiting for each answer. Prints the answer latency's median
and 99th percentile in ms, the reads answered with values, with an exception,
and not at all."""
import socket
import struct
import sys
import threading
import time

port, clients, rate, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
units = [int(u) for u in sys.argv[5].split(",")]
READS = [(1, 1, 741), (2, 0, 344), (3, 3, 125), (4, 1, 125), (4, 328, 24)]
latencies, lock = [], threading.Lock()
counts = {"values": 0, "exception": 0, "lost": 0}


def receive(s, n):
    data = b""
    while len(data) < n:
        part = s.recv(n - len(data))
        if not part:
            raise OSError("closed")
        data += part
    return data


def client(k):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    start = time.monotonic() + k / clients / rate
    n = 0
    mine, tally = [], {"values": 0, "exception": 0, "lost": 0}
    while True:
        due = start + n / rate
        if due > start + seconds:
            break
        time.sleep(max(0.0, due - time.monotonic()))
        function, address, count = READS[(n + k) % len(READS)]
        unit = units[(n + k) % len(units)]
        t0 = time.perf_counter()
        try:
            s.sendall(struct.pack(">HHHBBHH", n & 0xFFFF, 0, 6, unit, function, address, count))
            head = receive(s, 7)
            body = receive(s, struct.unpack(">H", head[4:6])[0] - 1)
            mine.append(time.perf_counter() - t0)
            tally["exception" if body[0] & 0x80 else "values"] += 1
        except OSError:
            tally["lost"] += 1
            s.close()
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=5)
            except OSError:
                break
        n += 1
    s.close()
    with lock:
        latencies.extend(mine)
        for key in counts:
            counts[key] += tally[key]


threads = [threading.Thread(target=client, args=(k,)) for k in range(clients)]
for t in threads:
    t.start()
for t in threads:
    t.join()
latencies.sort()
median = latencies[len(latencies) // 2] * 1000 if latencies else float("nan")
p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))] * 1000 if latencies else float("nan")
print(f"{median:.2f} {p99:.2f} {counts['values']} {counts['exception']} {counts['lost']}")
