#!/usr/bin/python3
"""An independent Modbus RTU slave for end-to-end tests (pymodbus 3.0).

Run with Debian's interpreter:  /usr/bin/python3 pymodbus_slave.py --port PATH

Station 247 (or --station), 9600 baud 8N1 by default. Prints READY on stdout
once the port is open and requests are served. Other stations get no answer.

Known contents (addresses as on the wire, starting at 0):
  coils             0..199   coil k is on when k % 3 == 1     (functions 1, 5, 15)
  discrete inputs   0..199   input k is on when k % 2 == 0    (function 2)
  holding registers 0..299   1000 + k, except 254 = 12        (functions 3, 6, 16)
  input registers   0..299   2000 + k                         (function 4)
Addresses past these ranges answer exception 2 (illegal data address). Writes
are stored and read back. Function 7 answers the exception status (0) and
function 8 sub-function 0 echoes its data.

--silent accepts requests but never answers (for time-out tests).
"""
import argparse
import asyncio
import logging
import signal
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server import StartAsyncSerialServer

BITS = 200
WORDS = 300


def build_context(station):
    coils = [1 if k % 3 == 1 else 0 for k in range(BITS)]
    inputs = [1 if k % 2 == 0 else 0 for k in range(BITS)]
    holding = [1000 + k for k in range(WORDS)]
    holding[254] = 12
    analog = [2000 + k for k in range(WORDS)]
    store = ModbusSlaveContext(
        co=ModbusSequentialDataBlock(0, coils),
        di=ModbusSequentialDataBlock(0, inputs),
        hr=ModbusSequentialDataBlock(0, holding),
        ir=ModbusSequentialDataBlock(0, analog),
        zero_mode=True,
    )
    return ModbusServerContext(slaves={station: store}, single=False)


def silence(response):
    response.should_respond = False
    return response, False


async def serve(args):
    server = await StartAsyncSerialServer(
        context=build_context(args.station),
        framer=ModbusRtuFramer,
        port=args.port,
        baudrate=args.baud,
        bytesize=8,
        parity="N",
        stopbits=1,
        timeout=0.05,
        ignore_missing_slaves=True,
        response_manipulator=silence if args.silent else None,
        defer_start=True,
    )
    await server.start()
    if server.transport is None:
        print(f"cannot open {args.port}", file=sys.stderr, flush=True)
        return 1
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    print("READY", flush=True)
    await stop.wait()
    await server.shutdown()
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", required=True, help="serial device to serve")
    parser.add_argument("--station", type=int, default=247)
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--silent", action="store_true", help="never answer")
    parser.add_argument("--debug", action="store_true", help="log frames on stderr")
    args = parser.parse_args()
    # pymodbus configures the root logger when imported; only its level is ours.
    logging.getLogger().setLevel(logging.DEBUG if args.debug else logging.CRITICAL)
    return asyncio.run(serve(args))


if __name__ == "__main__":
    sys.exit(main())
