"""The frame streams against the service binary: the WebSocket stream of raw
and preview frames (/v1/stream), the MJPEG preview, and the client's
Camera.frames()."""

import asyncio
import base64
import http.client
import json
import os
import socket
import struct
import threading
import urllib.parse

import numpy as np
import pytest
import websockets

from camera_service_client import Camera, CameraServiceError, StreamEnded, parse_frame

COLOR_PORT, MONO_PORT = 8080, 8081
# Frames of the simulated sensor, 18.5 per second: a few are plenty.
FRAMES = 6


def clean(camera):
    if camera.is_recording():
        camera.stop()
    camera.default_configuration()


@pytest.fixture
def mono(default_cameras):
    camera = Camera("127.0.0.1", MONO_PORT)
    yield camera
    clean(camera)


@pytest.fixture
def color(default_cameras):
    camera = Camera("127.0.0.1", COLOR_PORT)
    yield camera
    clean(camera)


def url(port, **query):
    params = urllib.parse.urlencode([(k, json.dumps(v)) for k, v in query.items()])
    return f"ws://127.0.0.1:{port}/v1/stream?{params}"


def handshake(port, target):
    """A WebSocket handshake by hand: the status and the reply body."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", target, headers={
            "Upgrade": "websocket", "Connection": "Upgrade", "Sec-WebSocket-Version": "13",
            "Sec-WebSocket-Key": base64.b64encode(os.urandom(16)).decode()})
        response = connection.getresponse()
        return response.status, response.read() if response.status != 101 else b""
    finally:
        connection.close()


async def receive(ws, count):
    frames = []
    for _ in range(count):
        frames.append(parse_frame(await ws.recv()))
    return frames


def test_raw_frames_come_in_order_with_their_headers_and_the_recorded_samples(mono):
    # A crop narrower than the image: the samples are copied, not lent.
    crop = {"x0": 9, "y0": 5, "x1": 520, "y1": 132}
    mono.record(FRAMES * 4, "sequence_non_blocking")

    async def run():
        async with websockets.connect(url(MONO_PORT, crop=crop), max_size=None) as ws:
            return await receive(ws, FRAMES)

    frames = asyncio.run(run())
    numbers = [f.number for f in frames]
    assert numbers == sorted(set(numbers)), numbers
    for before, frame in zip(frames, frames[1:]):
        assert frame.dropped == frame.number - before.number - 1
    mono.wait_for_first_image(timeout=30)
    while mono.is_recording():
        mono.wait_for_new_image(timeout=30)
    for frame in frames:
        assert frame.header["crop"] == crop
        assert (frame.header["width"], frame.header["height"]) == (512, 128)
        assert frame.header["format"] == "Mono16" and frame.header["codec"] == "none"
        assert "timestamp" in frame.header or "metadata" in frame.header
        stored = mono.image(frame.number - 1, crop=crop)
        assert stored.recorder_image_number == frame.number
        np.testing.assert_array_equal(frame.pixels, stored.pixels)


def test_a_slow_subscriber_skips_images_and_counts_them_while_a_fast_one_keeps_up(mono):
    # Full frames (8 MiB): the sockets' buffers hold about one.
    mono.record(100000, "ring_buffer")

    async def fast(done):
        async with websockets.connect(url(MONO_PORT), max_size=None) as ws:
            frames = []
            while not done.is_set():
                frames.append(parse_frame(await ws.recv()))
            return frames

    async def slow(done):
        async with websockets.connect(url(MONO_PORT), max_size=None, max_queue=1) as ws:
            frames = [parse_frame(await ws.recv())]
            for _ in range(2):
                # Not reading: the service must skip images, not queue them.
                await asyncio.sleep(2.0)
                frames.append(parse_frame(await ws.recv()))
            # What the library's queue and the sockets' buffers held comes
            # first; the frames after it show the skipped images.
            for _ in range(4):
                frames.append(parse_frame(await ws.recv()))
            done.set()
            return frames

    async def run():
        done = asyncio.Event()
        return await asyncio.gather(fast(done), slow(done))

    fast_frames, slow_frames = asyncio.run(run())
    for frames in (fast_frames, slow_frames):
        for before, frame in zip(frames, frames[1:]):
            assert frame.number > before.number
            assert frame.dropped == frame.number - before.number - 1
    # Four seconds without reading span more images than the frames in flight,
    # the library's queue and the sockets' buffers hold (about four full
    # frames), so some were skipped, and counted; how many depends on the
    # sensor's rate on the machine, which a loaded one slows to a few frames a
    # second.
    assert sum(f.dropped for f in slow_frames[1:]) >= 1
    # The other subscriber went on meanwhile.
    assert any(slow_frames[0].number < f.number < slow_frames[-1].number for f in fast_frames)


BAD_QUERIES = [  # query, what the reason names
    ({"kind": "video"}, "kind"),
    ({"codec": "gzip"}, "codec"),
    ({"kind": "preview", "codec": "lz4"}, "codec"),
    ({"crop": {"x0": 1, "y0": 1, "x1": 4096, "y1": 16}}, "crop"),
    ({"crop": {"x0": 0, "y0": 1, "x1": 16, "y1": 16}}, "crop"),
    ({"maxWidth": 0}, "maxWidth"),
    ({"maxFps": 0}, "maxFps"),
    ({"maxFps": -2.5}, "maxFps"),
]


def test_bad_parameters_and_too_many_streams_are_refused_before_the_upgrade(mono):
    for query, name in BAD_QUERIES:
        status, body = handshake(MONO_PORT, url(MONO_PORT, **query)[len("ws://127.0.0.1:8081"):])
        assert status == 400, query
        assert name in json.loads(body)["reason"], (query, body)
    status, body = handshake(MONO_PORT, "/v1/stream?kind=preview")  # not JSON
    assert status == 400 and "kind" in json.loads(body)["reason"]
    plain = http.client.HTTPConnection("127.0.0.1", MONO_PORT, timeout=10)
    plain.request("GET", "/v1/stream")
    assert plain.getresponse().status == 400

    async def fill():
        streams = [await websockets.connect(url(MONO_PORT)) for _ in range(8)]
        try:
            with pytest.raises(websockets.InvalidStatusCode) as refused:
                await websockets.connect(url(MONO_PORT))
            assert refused.value.status_code == 429
            # The other camera's streams are counted apart.
            async with websockets.connect(url(COLOR_PORT)):
                pass
        finally:
            for ws in streams:
                await ws.close()

    asyncio.run(fill())


def test_garbage_and_silent_clients_are_closed(mono):
    mono.record(100000, "ring_buffer")
    for garbage in (b"\xff" * 64, b""):
        client = socket.create_connection(("127.0.0.1", MONO_PORT), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        client.sendall((f"GET /v1/stream HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                        f"Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                        f"Sec-WebSocket-Key: {key}\r\n\r\n").encode() + garbage)
        # Garbage is a protocol violation; a client that sends nothing answers
        # no ping. Either way the service closes, and the read ends.
        while client.recv(1 << 20):
            pass
        client.close()


def test_set_free_ends_a_stream_with_its_error_and_shutdown_with_a_close_frame(services):
    # A service of its own, which the test stops.
    service = services.use("mono16")
    try:
        camera = Camera("127.0.0.1", COLOR_PORT)
        camera.record(100000, "ring_buffer")

        async def until_set_free():
            async with websockets.connect(url(COLOR_PORT), max_size=None) as ws:
                await ws.recv()
                await asyncio.get_running_loop().run_in_executor(None, camera.set_free)
                while isinstance(message := await ws.recv(), bytes):
                    pass
                with pytest.raises(websockets.ConnectionClosed):
                    await ws.recv()
                return json.loads(message), ws.close_code

        message, code = asyncio.run(until_set_free())
        assert "set free" in message["error"] and "code" in message
        assert code == 1011

        async def until_shutdown():
            async with websockets.connect(url(COLOR_PORT, kind="preview")) as ws:
                stopper = threading.Thread(target=service.stop)
                stopper.start()
                with pytest.raises(websockets.ConnectionClosed):
                    while True:
                        await ws.recv()
                stopper.join()
                return ws.close_code

        assert asyncio.run(until_shutdown()) == 1001
        assert service.process.returncode == 0
    finally:
        service.stop()


def test_the_mjpeg_preview_opens_in_opencv(color):
    cv2 = pytest.importorskip("cv2")
    color.record(100000, "ring_buffer")
    capture = cv2.VideoCapture(f"http://127.0.0.1:{COLOR_PORT}/v1/preview.mjpeg?maxWidth=320")
    try:
        assert capture.isOpened()
        for _ in range(3):
            ok, picture = capture.read()
            assert ok
            assert picture.shape[1] <= 320 and picture.shape[2] == 3
    finally:
        capture.release()


@pytest.mark.parametrize("codec", ["none", "lz4", "zstd", "bslz4"])
def test_client_frames_decode_each_codec_to_the_recorded_samples(mono, codec):
    mono.update_configuration(roi={"x0": 1, "y0": 1, "x1": 512, "y1": 256})
    mono.record(FRAMES * 4, "sequence_non_blocking")
    with mono.frames(codec=codec) as stream:
        frames = [frame for frame, _ in zip(stream, range(3))]
    mono.wait_for_first_image(timeout=30)
    while mono.is_recording():
        mono.wait_for_new_image(timeout=30)
    for frame in frames:
        assert frame.header["codec"] == codec
        assert frame.pixels.shape == (256, 512) and frame.pixels.dtype == np.uint16
        np.testing.assert_array_equal(frame.pixels, mono.image(frame.number - 1).pixels)


def test_client_preview_frames_and_refusals(color):
    color.record(100000, "ring_buffer")
    with color.frames(kind="preview", max_width=400, quality=60) as stream:
        frame = next(stream)
    assert frame.header["codec"] == "jpeg" and frame.header["format"] == "BGR8"
    assert frame.pixels.shape == (frame.header["height"], frame.header["width"], 3)
    assert frame.header["width"] <= 400
    with pytest.raises(CameraServiceError) as refused:
        color.frames(max_fps=0)
    assert refused.value.status == 400
    assert issubclass(StreamEnded, CameraServiceError)
