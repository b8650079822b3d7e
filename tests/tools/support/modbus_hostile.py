"""Hostile Modbus TCP clients for SECONDS: python3 modbus_hostile.py PORT
SECONDS. At once: 1,000 connections held open without a request, requests
that trickle in a byte every half second, garbage, and frames of a wrong
length or protocol. Prints "done" when it stops."""
import os
import resource
import socket
import sys
import threading
import time

port, seconds = int(sys.argv[1]), float(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(max(soft, 4096), hard), hard))
end = time.monotonic() + seconds


def connect():
    return socket.create_connection(("127.0.0.1", port), timeout=5)


def flood():
    held = []
    for _ in range(1000):
        try:
            held.append(connect())
        except OSError:
            pass
    while time.monotonic() < end:
        time.sleep(0.1)
    for s in held:
        s.close()


def trickle():
    while time.monotonic() < end:
        try:
            s = connect()
            for b in bytes([0, 1, 0, 0, 0, 6, 1, 3, 0, 8, 0, 1]):
                s.send(bytes([b]))
                time.sleep(0.5)
                if time.monotonic() > end:
                    break
            s.close()
        except OSError:
            pass


BAD_FRAMES = [
    bytes([0, 1, 0, 0, 0, 0, 1]),                        # length 0
    bytes([0, 1, 0, 0, 1, 44, 1, 3, 0, 8, 0, 1]),        # length 300
    bytes([0, 1, 0, 7, 0, 6, 1, 3, 0, 8, 0, 1]),         # protocol 7
    bytes([0, 1, 0, 0, 0, 4, 1, 3, 0, 8]),               # a read cut short
    bytes([0, 1, 0, 0, 0, 9, 1, 3, 0, 8, 0, 1, 9, 9, 9]),  # a read too long
    bytes([0, 1, 0, 0, 0, 9, 1, 16, 0, 8, 0, 1, 2, 0]),  # byte count beyond the frame
]


def garbage():
    n = 0
    while time.monotonic() < end:
        try:
            s = connect()
            s.send(os.urandom(300) if n % 2 else BAD_FRAMES[n // 2 % len(BAD_FRAMES)])
            s.settimeout(0.2)
            try:
                s.recv(300)
            except OSError:
                pass
            s.close()
        except OSError:
            pass
        n += 1
        time.sleep(0.01)


threads = [threading.Thread(target=f) for f in (flood, trickle, trickle, garbage)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("done", flush=True)
