#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 that holds every chunk DELAY_MS in each direction,
so that a round trip through it costs twice that: a long link on loopback
where the kernel has no netem.

    delay-proxy.py UPSTREAM_PORT [DELAY_MS]

Prints the port it listens on, then serves until killed. Chunks keep their
order; a closed side is passed on after the same delay.
"""
import asyncio
import sys


async def forward(reader, writer, delay):
    queue = asyncio.Queue()
    loop = asyncio.get_running_loop()

    async def sender():
        while True:
            deadline, data = await queue.get()
            pause = deadline - loop.time()
            if pause > 0:
                await asyncio.sleep(pause)
            if data is None:
                try:
                    writer.write_eof()
                except (OSError, RuntimeError):
                    pass
                return
            writer.write(data)
            try:
                await writer.drain()
            except OSError:
                return

    task = asyncio.create_task(sender())
    try:
        while True:
            data = await reader.read(65536)
            queue.put_nowait((loop.time() + delay, data or None))
            if not data:
                break
    except OSError:
        queue.put_nowait((loop.time() + delay, None))
    await task


async def main():
    upstream = int(sys.argv[1])
    delay = (float(sys.argv[2]) if len(sys.argv) > 2 else 50.0) / 1000.0

    async def handle(client_reader, client_writer):
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(forward(client_reader, up_writer, delay),
                             forward(up_reader, client_writer, delay))
        for w in (up_writer, client_writer):
            w.close()

    server = await asyncio.start_server(handle, "127.0.0.1", 0, backlog=1024)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
