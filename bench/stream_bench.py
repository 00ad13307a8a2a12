#!/usr/bin/env python3
"""The raw frame stream (/v1/stream) to one local subscriber that reads every
message, on the mono16 camera at its fastest (full 2048 x 2048 16-bit frames):
the share of the recorded images it delivers, with codec none and with lz4
(read by CLIENT, bench/stream_client.cpp: a Python reader of 8 MiB messages
would be the slower side and measure itself); and the bytes of a frame as the
stream compresses it beside the `lz4 -1` and `zstd -1` tools on the samples of
a frame of the same stream.

    bench/stream_bench.py PORT SECONDS CLIENT

Prints "none=... lz4=... lz4_bytes=... lz4_tool_bytes=... zstd_bytes=...
zstd_tool_bytes=... bslz4_bytes=..."; exits non-zero, saying why, when a run
fails or delivers fewer than two frames.
"""

import asyncio
import json
import struct
import subprocess
import sys
import time
import urllib.parse
import urllib.request

import websockets

port, seconds, client = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
base = f"http://127.0.0.1:{port}"


def api(method, route, body=None, query=None):
    url = base + route + ("?" + urllib.parse.urlencode(
        [(k, json.dumps(v)) for k, v in query.items()]) if query else "")
    data = None if body is None else json.dumps(body).encode()
    if data is None and method != "GET":
        data = b""
    with urllib.request.urlopen(urllib.request.Request(url, data, method=method), timeout=30) as r:
        text = r.read()
    return json.loads(text) if text else None


async def follow(codec, duration):
    """(delivered share, payload bytes per frame, one payload) of a stream."""
    url = f"ws://127.0.0.1:{port}/v1/stream?codec=%22{codec}%22"
    async with websockets.connect(url, max_size=None, max_queue=1) as ws:
        await ws.recv()  # the first counts the images since the subscription
        received = dropped = size = 0
        payload = b""
        end = time.monotonic() + duration
        while time.monotonic() < end:
            message = await asyncio.wait_for(ws.recv(), 10)
            (length,) = struct.unpack_from("<I", message)
            header = json.loads(message[4:4 + length])
            payload = message[4 + length:]
            received += 1
            dropped += header["dropped"]
            size += len(payload)
    if received < 2:
        sys.exit(f"stream {codec}: {received} frames in {duration} s")
    return received / (received + dropped), size / received, payload


def delivered(codec, duration):
    """The share of the recorded images the C++ subscriber got."""
    done = subprocess.run([client, str(port), codec, str(duration)], capture_output=True,
                          text=True, timeout=duration + 60)
    if done.returncode != 0:
        sys.exit(f"stream {codec}: {done.stderr.strip()}")
    return float(done.stdout.split()[0].split("=")[1])


def tool_bytes(command, samples):
    done = subprocess.run(command, input=samples, capture_output=True, check=True)
    return len(done.stdout)


configuration = api("GET", "/v1/getConfiguration")
description = api("GET", "/v1/getDescription")
if (description["max_width"], description["max_height"]) != (2048, 2048):
    sys.exit(f"expected the 2048 x 2048 camera on port {port}")
api("PUT", "/v1/setConfiguration", {**configuration, "exposure_time_s": 0.001,
                                     "pixelrate": max(description["pixelrate_vec"]),
                                     "roi": {"x0": 1, "y0": 1, "x1": 2048, "y1": 2048}})
api("POST", "/v1/record", query={"imgCount": 1000, "recMode": "ring_buffer"})
try:
    none = delivered("none", seconds)
    lz4 = delivered("lz4", seconds)
    _, _, samples = asyncio.run(follow("none", min(seconds, 2)))
    _, lz4_bytes, _ = asyncio.run(follow("lz4", min(seconds, 2)))
    _, zstd_bytes, _ = asyncio.run(follow("zstd", min(seconds, 2)))
    _, bslz4_bytes, _ = asyncio.run(follow("bslz4", min(seconds, 2)))
finally:
    api("POST", "/v1/stop")
print(f"none={none:.4f} lz4={lz4:.4f} lz4_bytes={lz4_bytes:.0f} "
      f"lz4_tool_bytes={tool_bytes(['lz4', '-1', '-c'], samples)} zstd_bytes={zstd_bytes:.0f} "
      f"zstd_tool_bytes={tool_bytes(['zstd', '-1', '-c'], samples)} bslz4_bytes={bslz4_bytes:.0f}")
