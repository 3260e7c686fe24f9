#!/usr/bin/env python3
"""A driver started late: runs DRIVER against the arena through a relay that
answers DRIVER's first SKIP ticks with 0 (no key pressed) in its place, so
that the car stands still those ticks and then drives as DRIVER does.

  late_start.py SKIP DRIVER [ARGS] HOST PORT
"""
import socket
import subprocess
import sys
import threading

skip = int(sys.argv[1])
driver = sys.argv[2:-2]
host, port = sys.argv[-2], int(sys.argv[-1])
arena = socket.create_connection((host, port))
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
child = subprocess.Popen(driver + ["127.0.0.1", str(listener.getsockname()[1])])
own, _ = listener.accept()


def pump(source, sink, hold):
    lines = 0
    buffer = b""
    while True:
        data = source.recv(65536)
        if not data:
            break
        buffer += data
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            lines += 1
            if hold and 2 < lines <= 2 + skip:
                line = b"0"
            sink.sendall(line + b"\n")
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


threading.Thread(target=pump, args=(arena, own, False), daemon=True).start()
pump(own, arena, True)
sys.exit(child.wait())
