"""A Modbus TCP client of another make (pymodbus): python3 modbus_client.py
PORT REQUEST..., each REQUEST "UNIT:FUNCTION:ADDRESS:COUNT" for a read or
"UNIT:FUNCTION:ADDRESS:VALUE[,VALUE...]" for function 6 or 16. Prints one line
per request: the values read or written, space-separated, or "exception N",
or "no answer"."""
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.pdu import ExceptionResponse

port, requests = int(sys.argv[1]), sys.argv[2:]
client = ModbusTcpClient("127.0.0.1", port=port, timeout=20, retries=0)
client.connect()
for request in requests:
    unit, function, address, rest = request.split(":")
    unit, function, address = int(unit), int(function), int(address)
    try:
        if function in (1, 2, 3, 4):
            read = {1: client.read_coils, 2: client.read_discrete_inputs,
                    3: client.read_holding_registers, 4: client.read_input_registers}[function]
            answer = read(address, int(rest), slave=unit)
        elif function == 6:
            answer = client.write_register(address, int(rest), slave=unit)
        else:
            answer = client.write_registers(address, [int(v) for v in rest.split(",")], slave=unit)
    except Exception:  # the connection was closed or the answer never came
        print("no answer", flush=True)
        client.close()
        client.connect()
        continue
    if isinstance(answer, ExceptionResponse):
        print("exception", answer.exception_code, flush=True)
    elif answer.isError():
        print("no answer", flush=True)
    elif function in (1, 2):
        print(" ".join(str(int(b)) for b in answer.bits[:int(rest)]), flush=True)
    elif function in (3, 4):
        print(" ".join(str(r) for r in answer.registers), flush=True)
    else:
        print("written", flush=True)
client.close()
