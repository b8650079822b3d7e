"""A Modbus TCP relay that leaves one unit id unanswered, as a unit that is
off the bus: python3 dead_unit_proxy.py LISTEN_PORT UPSTREAM_PORT DEAD_ID.
Every other request goes to the server on UPSTREAM_PORT and its answer back.
DEAD_ID 0: every unit answers (the same relay, for a fair comparison)."""
import asyncio
import sys

listen_port, upstream_port, dead = (int(a) for a in sys.argv[1:4])


async def relay(reader, writer):
    up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream_port)
    try:
        while True:
            head = await reader.readexactly(7)
            body = await reader.readexactly(int.from_bytes(head[4:6], "big") - 1)
            if head[6] == dead:
                continue
            up_writer.write(head + body)
            answer_head = await up_reader.readexactly(7)
            answer = await up_reader.readexactly(int.from_bytes(answer_head[4:6], "big") - 1)
            writer.write(answer_head + answer)
    except (asyncio.IncompleteReadError, ConnectionError):
        writer.close()
        up_writer.close()


async def main():
    server = await asyncio.start_server(relay, "127.0.0.1", listen_port)
    async with server:
        await server.serve_forever()


asyncio.run(main())
