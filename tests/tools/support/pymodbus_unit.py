"""A Modbus TCP server of another make (pymodbus) that holds registers at
some unit ids only: python3 pymodbus_unit.py PORT UNIT_ID[,UNIT_ID...]
[--quiet] [--late UNIT_ID FILE]. Other unit ids get the gateway exception
"target device failed to respond", as pymodbus answers them, or with --quiet
no answer at all. --late: that unit id answers only once FILE exists."""
import asyncio
import os
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncTcpServer


def unit_context():
    # Every table the plug-in reads, room enough for its largest block.
    def block(value):
        return ModbusSequentialDataBlock(0, [value] * 1000)
    return ModbusSlaveContext(co=block(0), di=block(0), hr=block(240), ir=block(240))


args = sys.argv[1:]
port, units = int(args[0]), [int(u) for u in args[1].split(",")]
quiet = "--quiet" in args
late = None
if "--late" in args:
    at = args.index("--late")
    late = (int(args[at + 1]), args[at + 2])
context = ModbusServerContext(slaves={unit: unit_context() for unit in units}, single=False)


async def wake_late_unit():
    while late and not os.path.exists(late[1]):
        await asyncio.sleep(0.05)
    if late:
        context[late[0]] = unit_context()


async def main():
    asyncio.get_running_loop().create_task(wake_late_unit())
    await StartAsyncTcpServer(context=context, address=("127.0.0.1", port), ignore_missing_slaves=quiet)


asyncio.run(main())
