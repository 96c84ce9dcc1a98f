#!/usr/bin/python3
"""A slow link on loopback, for benchmarks: an FTP proxy that delays every
chunk of bytes, in each direction, by a fixed time.

    latency_proxy.py [--port PORT] [--delay-ms MS] [--plain] SERVER_HOST SERVER_PORT

It listens on 127.0.0.1 (PORT, or one the system chooses) and forwards each
control connection to the server. The server's PASV and EPSV replies are
rewritten to name a forwarder of the proxy's own, which delays the data
connection the same way, so passive transfers cross the slow link too
(active mode is not forwarded). With --plain every connection is forwarded
as bytes only, nothing read as FTP (for SSH, whose bytes must not wait for
a line's end). The port it listens on is printed on the
first line of standard output. A round trip over the proxy costs twice the
delay: --delay-ms 25 makes a link of 50 ms.

The kernel here has no netem; this is the stand-in. Bytes are delayed, not
throttled: each chunk leaves the proxy the delay after it arrived, in order.
"""

import argparse
import asyncio
import re
import sys
import time

PASV = re.compile(rb"^227 .*?(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)")
EPSV = re.compile(rb"^229 .*?\((.)\1\1(\d+)\1\)")
CHUNK = 256 * 1024


async def delayed_pipe(reader, writer, delay, rewrite=None):
    """Copies reader to writer, each chunk delivered `delay` seconds after it
    came; `rewrite`, when given, gets each complete line first."""
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            pass

    sender = asyncio.ensure_future(deliver())
    pending = b""
    try:
        while True:
            data = await reader.read(CHUNK)
            if not data:
                break
            if rewrite:
                pending += data
                lines = pending.split(b"\n")
                pending = lines.pop()
                data = b"".join([await rewrite(line + b"\n") for line in lines])
                if not data:
                    continue
            queue.put_nowait((time.monotonic() + delay, data))
    except (ConnectionError, OSError):
        pass
    if pending:
        queue.put_nowait((time.monotonic() + delay, pending))
    queue.put_nowait((0, None))
    try:
        await sender
    except (ConnectionError, OSError):
        pass


async def forward(client_reader, client_writer, host, port, delay, rewrite=None):
    try:
        server_reader, server_writer = await asyncio.open_connection(host, port)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(
        delayed_pipe(client_reader, server_writer, delay),
        delayed_pipe(server_reader, client_writer, delay, rewrite),
    )
    for writer in (client_writer, server_writer):
        writer.close()


async def data_forwarder(host, port, delay):
    """A one-connection listener that forwards to the server's data port."""

    async def serve(reader, writer):
        server.close()
        await forward(reader, writer, host, port, delay)

    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    return server.sockets[0].getsockname()[1]


def control_rewriter(server_host, delay):
    async def rewrite(line):
        match = PASV.match(line)
        if match:
            numbers = [int(n) for n in match.groups()]
            host = ".".join(str(n) for n in numbers[:4])
            local = await data_forwarder(host, numbers[4] * 256 + numbers[5], delay)
            return b"227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n" % (local // 256, local % 256)
        match = EPSV.match(line)
        if match:
            local = await data_forwarder(server_host, int(match.group(2)), delay)
            return b"229 Entering Extended Passive Mode (|||%d|).\r\n" % local
        return line

    return rewrite


async def main():
    parser = argparse.ArgumentParser(description="A delaying FTP proxy on loopback.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--delay-ms", type=float, default=25.0, help="one-way delay (half the round trip)")
    parser.add_argument("--plain", action="store_true", help="forward bytes only (not FTP: for SSH)")
    parser.add_argument("server_host")
    parser.add_argument("server_port", type=int)
    args = parser.parse_args()
    delay = args.delay_ms / 1000.0

    async def serve(reader, writer):
        rewrite = None if args.plain else control_rewriter(args.server_host, delay)
        await forward(reader, writer, args.server_host, args.server_port, delay, rewrite)

    server = await asyncio.start_server(serve, "127.0.0.1", args.port)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
