"""GET /metrics: the Prometheus text of each camera's server."""

import http.client
import re
import subprocess
import threading

MONO = 8081
COLOR = 8080


class Client:
    """One keep-alive connection: the server counts a request once its reply
    is written, before it reads the next request of the connection, so a
    scrape on it sees every request sent before."""

    def __init__(self, port):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)

    def call(self, path, method="GET", body=None):
        self.connection.request(method, path, body=body)
        reply = self.connection.getresponse()
        return reply.status, reply.headers, reply.read()

    def scrape(self):
        status, headers, body = self.call("/metrics")
        assert status == 200
        assert headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8"
        return body.decode()


def samples(text):
    """{(name, frozenset of label pairs): value} of every sample line."""
    found = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = re.fullmatch(r"(\w+)(?:\{(.*)\})? (\S+)", line)
        assert match, line
        labels = frozenset(re.findall(r'(\w+)="([^"]*)"', match.group(2) or ""))
        found[(match.group(1), labels)] = float(match.group(3))
    return found


def value(found, name, **labels):
    return found.get((name, frozenset(labels.items())))


def test_counts_requests_images_and_the_recorder_and_passes_promtool(default_cameras):
    mono = Client(MONO)
    mono.call("/v1/info")
    mono.call("/v1/made-up-path")
    assert mono.call("/v1/record?imgCount=3", "POST", b"")[0] == 200
    status, _, image = mono.call("/v1/image?index=0&format=%22Mono16%22")
    assert status == 200
    assert mono.call("/v1/image?index=99&format=%22Mono16%22")[0] == 503
    text = mono.scrape()

    check = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True,
                           text=True, timeout=60)
    assert check.returncode == 0 and check.stdout + check.stderr == "", \
        check.stdout + check.stderr

    found = samples(text)
    assert value(found, "qorv_http_requests_total",
                 method="GET", route="/v1/info", status="200") == 1
    assert value(found, "qorv_http_requests_total",
                 method="POST", route="/v1/record", status="200") == 1
    assert value(found, "qorv_http_requests_total",
                 method="GET", route="/v1/image", status="200") == 1
    assert value(found, "qorv_http_requests_total",
                 method="GET", route="/v1/image", status="503") == 1
    # A path outside the table counts as "other": clients make up no labels.
    assert value(found, "qorv_http_requests_total",
                 method="GET", route="other", status="404") == 1
    assert "made-up-path" not in text
    assert value(found, "qorv_http_request_duration_seconds_count", route="/v1/image") == 2
    assert value(found, "qorv_images_sent_total") == 1
    assert value(found, "qorv_image_bytes_sent_total") == len(image)
    assert value(found, "qorv_record_images") == 3
    capacity = value(found, "qorv_recorder_capacity_images")
    assert capacity >= 3
    assert value(found, "qorv_recorder_fill_ratio") == 3 / capacity
    assert value(found, "qorv_record_images_dropped") == 0
    assert value(found, "qorv_record_root_free_bytes") > 0
    assert value(found, "qorv_http_open_connections") >= 1
    assert value(found, "qorv_waits_in_progress") == 0
    assert value(found, "qorv_stream_subscribers") == 0

    # Each camera's server counts its own requests.
    other = samples(Client(COLOR).scrape())
    assert value(other, "qorv_http_requests_total",
                 method="GET", route="/v1/info", status="200") is None


def test_scrape_answers_while_a_sequence_record_holds_the_camera(default_cameras):
    mono = Client(MONO)
    exposure = mono.call("/v1/getExposureTime")[2]
    assert mono.call("/v1/setExposureTime", "PUT", b'{"exposure_s":0.1}')[0] == 200
    record = threading.Thread(
        target=lambda: Client(MONO).call("/v1/record?imgCount=100", "POST", b""))
    record.start()
    try:
        for _ in range(1000):  # until the record has replaced the last one
            if mono.call("/v1/isRecording")[2] == b"true":
                break
        assert mono.call("/v1/waitForFirstImage?timeout=10", "POST", b"")[0] == 200
        found = samples(mono.scrape())
        # The sequence record (10 s) holds the camera mutex until it ends.
        assert record.is_alive()
        assert 1 <= value(found, "qorv_record_images") < 100
    finally:
        mono.call("/v1/stop", "POST", b"")
        record.join()
        mono.call("/v1/setExposureTime", "PUT", exposure)
