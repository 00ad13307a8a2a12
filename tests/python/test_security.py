"""The service with an access token, from the Python client and its command
line, directly and through the nginx configuration of docs/security.md with a
certificate made here."""

import http.client
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import pytest

from camera_service_client import Camera, CameraServiceError
from service import Service

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

TOKEN = "full-token-0123456789"
VIEW_TOKEN = "view-token-0123456789"
PROXY_PORT = 8443
NGINX = "/usr/sbin/nginx"
START_TIMEOUT_S = 20.0


def write_secret(directory: str, name: str, text: str) -> str:
    path = os.path.join(directory, name)
    with open(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600), "w") as handle:
        handle.write(text + "\n")
    return path


@pytest.fixture(scope="module")
def secured():
    """The default cameras behind a token and a view-only token, on loopback only."""
    with tempfile.TemporaryDirectory(prefix="camera-tokens-") as directory:
        service = Service(None, {
            "QORV_BIND_ADDRESS": "127.0.0.1",
            "QORV_TOKEN_FILE": write_secret(directory, "token", TOKEN),
            "QORV_VIEW_TOKEN_FILE": write_secret(directory, "view-token", VIEW_TOKEN),
        })
        try:
            yield service
        finally:
            assert service.stop() == 0, service.stderr
    assert not any(TOKEN in line or VIEW_TOKEN in line
                   for line in service.stdout + service.stderr)


def test_client_sends_the_token_from_its_argument_or_the_environment(secured, monkeypatch):
    monkeypatch.delenv("QORV_TOKEN", raising=False)
    with pytest.raises(CameraServiceError) as refused:
        Camera("127.0.0.1", 8080).get_name()
    assert refused.value.status == 401

    assert Camera("127.0.0.1", 8080, token=TOKEN).get_name() == "sim-color"
    monkeypatch.setenv("QORV_TOKEN", TOKEN)
    camera = Camera("127.0.0.1", 8080)
    camera.set_exposure_time(0.004)
    assert camera.snap().pixels.size > 0

    viewer = Camera("127.0.0.1", 8080, token=VIEW_TOKEN)
    assert viewer.image(index=0).pixels.size > 0
    with pytest.raises(CameraServiceError) as refused:
        viewer.set_exposure_time(0.008)
    assert refused.value.status == 403 and "view-only" in refused.value.reason
    assert camera.get_exposure_time() == pytest.approx(0.004)


def test_command_line_takes_the_token(secured):
    command = [sys.executable, "-m", "camera_service_client", "--host", "127.0.0.1", "info"]
    environment = dict(os.environ, PYTHONPATH=os.path.join(SOURCE_DIR, "clients", "python"))
    environment.pop("QORV_TOKEN", None)
    refused = subprocess.run(command, env=environment, capture_output=True, text=True)
    assert refused.returncode == 1 and "401" in refused.stderr
    for extra, env in ((["--token", TOKEN], {}), ([], {"QORV_TOKEN": TOKEN})):
        done = subprocess.run(command[:3] + extra + command[3:], env=dict(environment, **env),
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        assert '"sim-color"' in done.stdout


def nginx_block() -> str:
    """The nginx configuration that docs/security.md gives, as written there."""
    with open(os.path.join(SOURCE_DIR, "docs", "security.md"), encoding="utf-8") as handle:
        text = handle.read()
    found = re.search(r"<!-- nginx-config -->\n```nginx\n(.*?)```", text, re.S)
    assert found, "docs/security.md holds no nginx configuration"
    return found.group(1)


def wait_for_port(port: int, process: subprocess.Popen) -> None:
    deadline = time.monotonic() + START_TIMEOUT_S
    while True:
        assert process.poll() is None, process.stderr.read()
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                raise
            # The proxy is a separate program: there is no line to wait for.
            time.sleep(0.05)


@pytest.fixture(scope="module")
def proxy(secured):
    """nginx with the documented block and a self-signed certificate for localhost."""
    if not os.access(NGINX, os.X_OK) or shutil.which("openssl") is None:
        pytest.fail("nginx and openssl are needed (scripts/install-deps.sh installs them)")
    with tempfile.TemporaryDirectory(prefix="camera-proxy-") as directory:
        cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-keyout", key, "-out", cert,
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-addext", "basicConstraints=critical,CA:TRUE"],
                       check=True, capture_output=True)
        block = nginx_block() \
            .replace("/etc/camera-service/tls/cert.pem", cert) \
            .replace("/etc/camera-service/tls/key.pem", key)
        user = "user root;\n" if os.geteuid() == 0 else ""
        temp = os.path.join(directory, "temp")
        with open(os.path.join(directory, "nginx.conf"), "w") as handle:
            handle.write(f"{user}daemon off;\npid {directory}/nginx.pid;\n"
                         f"error_log {directory}/error.log;\nevents {{}}\nhttp {{\n"
                         f"access_log off;\nclient_body_temp_path {temp}/body;\n"
                         f"proxy_temp_path {temp}/proxy;\nfastcgi_temp_path {temp}/fastcgi;\n"
                         f"uwsgi_temp_path {temp}/uwsgi;\nscgi_temp_path {temp}/scgi;\n"
                         f"{block}}}\n")
        os.mkdir(temp)
        process = subprocess.Popen([NGINX, "-p", directory, "-c", "nginx.conf"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            wait_for_port(PROXY_PORT, process)
            yield cert
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=10)


def test_image_through_the_tls_proxy(proxy):
    camera = Camera("localhost", PROXY_PORT, token=TOKEN, ca_file=proxy)
    assert camera.get_name() == "sim-color"
    image = camera.snap()
    assert image.pixels.size > 0 and image.pixels.max() > 0

    # TLS for real: without the proxy's CA the connection is refused.
    with pytest.raises(ssl.SSLCertVerificationError):
        Camera("localhost", PROXY_PORT, token=TOKEN, https=True).get_name()

    # The page's own origin passes the proxy; another site's does not.
    for origin, status in ((f"https://localhost:{PROXY_PORT}", 200),
                           ("https://evil.example", 403)):
        connection = http.client.HTTPSConnection(
            "localhost", PROXY_PORT, context=ssl.create_default_context(cafile=proxy), timeout=10)
        connection.request("POST", "/v1/heartbeat", body=b"",
                           headers={"Origin": origin, "Authorization": "Bearer " + TOKEN})
        assert connection.getresponse().status == status, origin
        connection.close()


def test_streams_through_the_tls_proxy_with_the_token(proxy):
    # The WebSocket upgrade and the endless MJPEG reply both pass the proxy
    # (its Upgrade headers, no buffering): the client's frames over wss with
    # the token, a viewer's MJPEG URL with a ticket in place of the token.
    camera = Camera("localhost", PROXY_PORT, token=TOKEN, ca_file=proxy)
    camera.record(100000, "ring_buffer")
    try:
        with camera.frames(kind="preview", max_width=320) as stream:
            frame = next(iter(stream))
        assert frame.header["codec"] == "jpeg" and 0 < frame.pixels.shape[1] <= 320
        with camera.frames() as stream:
            frame = next(iter(stream))
        assert frame.pixels.size > 0 and frame.pixels.max() > 0

        url = camera.preview_mjpeg(max_width=320)
        assert url.startswith(f"https://localhost:{PROXY_PORT}/") and "ticket=" in url
        context = ssl.create_default_context(cafile=proxy)
        with urllib.request.urlopen(url, context=context, timeout=10) as reply:
            assert reply.headers.get_content_type() == "multipart/x-mixed-replace"
            assert b"\xff\xd8" in reply.read(64 * 1024)  # a JPEG's start within the first part
        # The ticket was used up.
        with pytest.raises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(url, context=context, timeout=10)
        assert refused.value.code == 401
    finally:
        camera.stop()
