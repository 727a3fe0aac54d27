#!/usr/bin/env python3
"""The far end of a pseudo-terminal for SerialLineWineTest: prints the
device's path, then answers each 8-byte request as its first byte asks
(1: in two pieces, 2: with three trailing bytes, 3: not at all)."""
import os
import sys
import time
import tty

ANSWER = bytes([0xF7, 0x03, 0x02, 0x00, 0x0C, 0x70, 0x54])

master, slave = os.openpty()
tty.setraw(slave)
# The slave stays open here too, so that the master sees no hang-up between
# the test's opens.
print(os.ttyname(slave), flush=True)

pending = b""
while True:
    try:
        data = os.read(master, 256)
    except OSError:
        break
    if not data:
        break
    pending += data
    while len(pending) >= 8:
        request, pending = pending[:8], pending[8:]
        kind = request[0]
        if kind == 1:
            os.write(master, ANSWER[:5])
            time.sleep(0.03)
            os.write(master, ANSWER[5:])
        elif kind == 2:
            os.write(master, ANSWER + b"\x01\x02\x03")
        print("answered", kind, flush=True, file=sys.stderr)
