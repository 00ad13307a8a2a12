"""Frames the service pushes over its WebSocket stream (/v1/stream).

    for frame in camera.frames(codec="lz4"):
        print(frame.number, frame.dropped, frame.pixels.mean())

Each message is a 4-byte little-endian header length, the JSON header, then
the payload: raw samples (as sent, or compressed with lz4, zstd or bslz4) or
a preview JPEG. The service sends the newest image of a running record
whenever there is one newer than the last it sent; a reader slower than the
camera gets fewer frames, and each header's "dropped" counts the images it
skipped. The websockets, lz4, zstandard and blosc modules (python3-websockets,
python3-lz4, python3-zstandard, python3-blosc) are imported when needed;
previews are decoded with OpenCV (python3-opencv).
"""

from __future__ import annotations

import asyncio
import json
import ssl
import struct
import urllib.parse
from dataclasses import dataclass
from typing import Any, Dict, Iterator, Mapping, Optional

import numpy as np

from .errors import CameraServiceError, ProtocolError

CODECS = ("none", "lz4", "zstd", "bslz4")
KINDS = ("raw", "preview")


class StreamEnded(CameraServiceError):
    """The service ended the stream with an error message: the camera failed,
    was set free, or the stream could not go on. ``code`` and ``reason`` are
    the message's."""

    def __init__(self, route: str, message: Mapping[str, Any]) -> None:
        super().__init__(0, route, json.dumps(dict(message)).encode(),
                         code=message.get("code"), reason=message.get("error"))

    def __str__(self) -> str:
        return f"{self.route}: stream ended: {self.reason} (code {self.code})"


@dataclass(frozen=True)
class Frame:
    """One frame of a stream.

    Attributes:
        header: the message's JSON header as sent (see docs/routes.md).
        pixels: height x width (x 3 for a BGR8 preview) array: the raw
            samples decompressed (uint16 or uint8), or the preview decoded.
        data: the payload as received (compressed samples, a JPEG).
    """

    header: Dict[str, Any]
    pixels: np.ndarray
    data: bytes

    @property
    def number(self) -> int:
        return int(self.header["recorderImageNumber"])

    @property
    def dropped(self) -> int:
        return int(self.header["dropped"])


def _decompress(codec: str, payload: bytes) -> bytes:
    if codec == "none":
        return payload
    if codec == "lz4":
        import lz4.frame
        return lz4.frame.decompress(payload)
    if codec == "zstd":
        import zstandard
        return zstandard.ZstdDecompressor().decompress(payload)
    if codec == "bslz4":
        import blosc
        return blosc.decompress(payload)
    raise ProtocolError(f"unknown codec in a frame header: {codec!r}")


def parse_frame(message: bytes) -> Frame:
    """One binary message of the stream as a Frame."""
    if len(message) < 4:
        raise ProtocolError("a frame message shorter than its length field")
    (length,) = struct.unpack_from("<I", message)
    header = json.loads(message[4:4 + length].decode())
    data = message[4 + length:]
    width, height = int(header["width"]), int(header["height"])
    if header["codec"] == "jpeg":
        import cv2
        flag = cv2.IMREAD_COLOR if header["format"] == "BGR8" else cv2.IMREAD_GRAYSCALE
        pixels = cv2.imdecode(np.frombuffer(data, np.uint8), flag)
        if pixels is None:
            raise ProtocolError("a preview frame that is no JPEG")
    else:
        dtype = np.dtype("<u2") if header["format"] == "Mono16" else np.dtype(np.uint8)
        samples = _decompress(header["codec"], data)
        if len(samples) != width * height * dtype.itemsize:
            raise ProtocolError(f"a {width} x {height} frame of {len(samples)} bytes")
        pixels = np.frombuffer(samples, dtype).reshape(height, width)
    return Frame(header=header, pixels=pixels, data=data)


class FrameStream:
    """An open stream: iterate it for frames; close it (or use ``with``) when
    done. The iteration ends when the service closes the stream (it stops);
    an error message raises StreamEnded. Frames are read only while the
    iteration asks for them, so a slow loop skips images rather than
    buffering them."""

    ROUTE = "/v1/stream"

    def __init__(self, host: str, port: int, query: Mapping[str, Any], timeout: float,
                 token: Optional[str] = None, tls: Optional[ssl.SSLContext] = None) -> None:
        import websockets

        self._closed_errors = (websockets.ConnectionClosedOK,)
        params = [(key, json.dumps(value)) for key, value in query.items() if value is not None]
        scheme = "wss" if tls is not None else "ws"
        url = f"{scheme}://{host}:{port}{self.ROUTE}?{urllib.parse.urlencode(params)}"
        headers = {"Authorization": "Bearer " + token} if token is not None else {}

        async def connect() -> Any:
            # Made inside the loop, which the library looks up as it starts.
            return await websockets.connect(url, max_size=None, max_queue=1, ssl=tls,
                                            extra_headers=headers, open_timeout=timeout,
                                            ping_interval=None)

        self._loop = asyncio.new_event_loop()
        try:
            self._socket = self._loop.run_until_complete(connect())
        except websockets.InvalidStatusCode as refusal:
            self._loop.close()
            raise CameraServiceError(refusal.status_code, self.ROUTE) from None
        except BaseException:
            self._loop.close()
            raise

    def __iter__(self) -> Iterator[Frame]:
        return self

    def __next__(self) -> Frame:
        try:
            message = self._loop.run_until_complete(self._socket.recv())
        except self._closed_errors:
            raise StopIteration from None
        if isinstance(message, str):
            raise StreamEnded(self.ROUTE, json.loads(message))
        return parse_frame(message)

    def close(self) -> None:
        if self._loop.is_closed():
            return
        try:
            self._loop.run_until_complete(self._socket.close())
        finally:
            self._loop.close()

    def __enter__(self) -> "FrameStream":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
