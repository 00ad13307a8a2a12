"""zstd content coding of the image replies: offered, it changes only the
body's coding; the decoded body is the raw body byte for byte."""

import http.client
import json
import urllib.parse

import numpy as np
import pytest
import zstandard

from camera_service_client import Camera

COLOR_PORT = 8080
# Headers of the transfer itself, which differ between any two replies.
TRANSFER_HEADERS = {"content-encoding", "content-length", "date", "keep-alive", "connection"}


@pytest.fixture
def color(default_cameras):
    camera = Camera("127.0.0.1", COLOR_PORT)
    camera.record(3)
    camera.images(0)  # the list /v1/getImageFromImages serves from
    yield camera
    camera.default_configuration()


def fetch(route, query, accept=None):
    connection = http.client.HTTPConnection("127.0.0.1", COLOR_PORT, timeout=30)
    try:
        params = urllib.parse.urlencode({k: json.dumps(v) for k, v in query.items()})
        connection.request("GET", f"{route}?{params}",
                           headers={} if accept is None else {"Accept-Encoding": accept})
        response = connection.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
    finally:
        connection.close()


ROUTES = [("/v1/image", {"index": 1, "format": "Undefined"}),
          ("/v1/image", {"index": 0, "format": "BGR8", "crop": {"x0": 1, "y0": 1, "x1": 100,
                                                               "y1": 40}}),
          ("/v1/getImageFromImages", {"index": 2, "format": "Mono16"}),
          ("/v1/imageAverage", {"format": "Undefined"})]


@pytest.mark.parametrize("route, query", ROUTES)
def test_a_zstd_reply_decodes_to_the_raw_reply_with_the_same_headers(color, route, query):
    if route == "/v1/getImageFromImages":  # the list's crop: the whole image
        query = dict(query, crop=color.image(0).crop.to_json())
    status, raw_headers, raw = fetch(route, query)
    assert status == 200 and "content-encoding" not in raw_headers
    for accept in ("zstd", "gzip, ZSTD;q=0.5", "br;q=1.0, zstd"):
        status, headers, body = fetch(route, query, accept)
        assert status == 200 and headers["content-encoding"] == "zstd", accept
        assert len(body) < len(raw)
        assert zstandard.ZstdDecompressor().decompress(body) == raw
        strip = lambda h: {k: v for k, v in h.items() if k not in TRANSFER_HEADERS}  # noqa: E731
        assert strip(headers) == strip(raw_headers)
    for refused in ("zstd;q=0", "gzip", "*", "zstdx"):
        status, headers, body = fetch(route, query, refused)
        assert status == 200 and "content-encoding" not in headers and body == raw, refused


def test_the_client_asks_for_zstd_and_returns_the_same_images(color):
    compressed = Camera("127.0.0.1", COLOR_PORT, compress=True)
    for fetch_image in (lambda c: c.image(1), lambda c: c.image_average(),
                        lambda c: c.image(0, "BGR8", crop=(1, 1, 64, 32))):
        plain, packed = fetch_image(color), fetch_image(compressed)
        np.testing.assert_array_equal(packed.pixels, plain.pixels)
        assert packed.crop == plain.crop and packed.color_mode == plain.color_mode
