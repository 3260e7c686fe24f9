#!/usr/bin/env python3
"""Stands between the race server and a driver and writes every line the
driver receives, as JSON Lines {"t": seconds, "in": line}, to the file named
by RECORD_TO. Started by kartpilot-arena in place of the driver:

  RECORD_TO=race.jsonl kartpilot-arena --track tracks/hazards.json --laps 2 \
      -- bench/races/record.py build/release/kartpilot

The arena appends its address and port; the driver is started against a
local port of this script's own."""
import json
import os
import socket
import subprocess
import sys
import threading
import time


def main():
    driver, host, port = sys.argv[1], sys.argv[-2], int(sys.argv[-1])
    upstream = socket.create_connection((host, port))
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    child = subprocess.Popen([driver, "127.0.0.1", str(listener.getsockname()[1])],
                             stdout=subprocess.DEVNULL)
    downstream, _ = listener.accept()
    start = time.monotonic()
    out = open(os.environ["RECORD_TO"], "w")

    def to_server():
        while True:
            data = downstream.recv(65536)
            if not data:
                break
            upstream.sendall(data)
        upstream.shutdown(socket.SHUT_WR)

    threading.Thread(target=to_server, daemon=True).start()
    pending = b""
    while True:
        data = upstream.recv(65536)
        if not data:
            break
        pending += data
        *lines, pending = pending.split(b"\n")
        for line in lines:
            text = line.decode("utf-8", "replace")
            out.write(json.dumps({"t": round(time.monotonic() - start, 6), "in": text}) + "\n")
        downstream.sendall(data)
    out.close()
    downstream.close()
    child.wait()


if __name__ == "__main__":
    main()
