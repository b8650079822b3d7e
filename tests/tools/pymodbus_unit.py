"""A Modbus TCP server of another make (pymodbus) holding registers at the
unit ids given, each unit its own: python3 pymodbus_unit.py PORT UNIT_ID[,UNIT_ID...]
Other unit ids get the gateway exception "target device failed to respond",
as pymodbus answers them."""
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartTcpServer

port = int(sys.argv[1])
units = {
    int(unit): ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, [240] * 400))
    for unit in sys.argv[2].split(",")
}
StartTcpServer(context=ModbusServerContext(slaves=units, single=False), address=("127.0.0.1", port))
