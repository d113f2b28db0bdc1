#!/usr/bin/python3
"""A MODBUS server that was not written here: pymodbus (Debian's python3-pymodbus,
3.0 API) serving a few unit numbers over TCP, framed as MODBUS TCP (MBAP) or as RTU
frames over the TCP connection. Prints "ready" once it listens; ends on SIGTERM.

    modbus_peer.py --address 10.77.0.11 --port 502 --framing rtu --units 3,17,200
"""

import argparse
import asyncio
import logging
import signal
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.server.async_io import ModbusTcpServer


def unit_context():
    registers = ModbusSequentialDataBlock(0, [7] * 16)
    return ModbusSlaveContext(di=registers, co=registers, hr=registers, ir=registers, zero_mode=True)


async def serve(arguments):
    units = [int(unit) for unit in arguments.units.split(",")]
    context = ModbusServerContext(slaves={unit: unit_context() for unit in units}, single=False)
    framer = ModbusRtuFramer if arguments.framing == "rtu" else ModbusSocketFramer
    server = ModbusTcpServer(
        context,
        framer=framer,
        address=(arguments.address, arguments.port),
        allow_reuse_address=True,
        ignore_missing_slaves=arguments.missing == "silent",
    )
    serving = asyncio.ensure_future(server.serve_forever())
    await server.serving
    print("ready", flush=True)
    stop = asyncio.get_running_loop().create_future()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set_result, None)
    await asyncio.wait([stop, serving], return_when=asyncio.FIRST_COMPLETED)
    await server.server_close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, default=502)
    parser.add_argument("--framing", choices=["tcp", "rtu"], default="tcp")
    parser.add_argument("--units", required=True, help="unit numbers, such as 3,17,200")
    parser.add_argument("--missing", choices=["silent", "0x0b"], default="silent")
    arguments = parser.parse_args()
    logging.basicConfig(level=logging.CRITICAL, stream=sys.stderr)
    asyncio.run(serve(arguments))


if __name__ == "__main__":
    main()
