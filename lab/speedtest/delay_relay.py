#!/usr/bin/env python3
"""A TCP relay that delays what it carries, for latency in the lab (these kernels have no netem).

  delay_relay.py --listen ADDR:PORT --to ADDR:PORT --delay-ms N

Every connection to --listen is relayed to --to; each chunk read in either direction is written
on N ms after it arrived, so a request-answer exchange through the relay takes 2N ms more. Each
direction holds at most 256 chunks in flight (the reader then waits), so memory stays bounded.
Prints "LISTEN <port>" when ready; stops on SIGTERM.
"""
import argparse
import asyncio
import time


async def pump(reader, writer, delay):
    queue = asyncio.Queue(maxsize=256)

    async def read():
        while True:
            data = await reader.read(65536)
            await queue.put((time.monotonic() + delay, data))
            if not data:
                return

    async def write():
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    try:
        await asyncio.gather(read(), write())
    except (ConnectionError, OSError):
        writer.close()


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--listen", required=True)
    p.add_argument("--to", required=True)
    p.add_argument("--delay-ms", type=float, required=True)
    a = p.parse_args()
    lhost, lport = a.listen.rsplit(":", 1)
    thost, tport = a.to.rsplit(":", 1)
    delay = a.delay_ms / 1000

    async def serve(cr, cw):
        try:
            ur, uw = await asyncio.open_connection(thost, int(tport))
        except OSError:
            cw.close()
            return
        await asyncio.gather(pump(cr, uw, delay), pump(ur, cw, delay), return_exceptions=True)
        for w in (cw, uw):
            w.close()

    server = await asyncio.start_server(serve, lhost, int(lport))
    print("LISTEN", server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
