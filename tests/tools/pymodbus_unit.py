"""A Modbus TCP server of another make (pymodbus) that holds registers at one
unit id only: python3 pymodbus_unit.py PORT UNIT_ID. Other unit ids get the
gateway exception "target device failed to respond", as pymodbus answers them."""
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartTcpServer

port, unit = int(sys.argv[1]), int(sys.argv[2])
registers = ModbusSequentialDataBlock(0, [240] * 400)
context = ModbusServerContext(slaves={unit: ModbusSlaveContext(hr=registers)}, single=False)
StartTcpServer(context=context, address=("127.0.0.1", port))
