"""docs/openapi.yaml (generated from the route table, openapi_routes_test): valid,
covered by the client, and true to live traffic.

The traffic test sends every route through a validating proxy built from the
document (Prism in proxy mode, tools/openapi) and fails on any violation the
proxy reports, of a request or of a reply, also those it only logs as a
warning. The proxy re-encodes binary bodies
as text, so image replies are checked there by status and headers only; their
bodies are checked directly against the service by test_client.py.
"""

import os
import re
import socket
import subprocess
import time

import pytest
import yaml

from camera_service_client import Camera, CameraServiceError
from service import Service

SOURCE_DIR = os.environ.get("QORV_SOURCE_DIR") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(SOURCE_DIR, "tools", "openapi")
DOCUMENT = os.path.join(SOURCE_DIR, "docs", "openapi.yaml")
PROXY_START_TIMEOUT_S = 60.0
TOOL_TIMEOUT_S = 120


def tool(name):
    path = os.path.join(TOOLS, "node_modules", ".bin", name)
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} missing: run scripts/install-deps.sh")
    return path


def test_document_passes_the_linter():
    result = subprocess.run([tool("redocly"), "lint", "--config",
                             os.path.join(TOOLS, "redocly.yaml"), "--format=summary", DOCUMENT],
                            capture_output=True, text=True, timeout=TOOL_TIMEOUT_S, cwd=TOOLS)
    assert result.returncode == 0, result.stdout + result.stderr
    assert not re.search(r"You have \d+ warning", result.stdout + result.stderr), result.stdout


def snake_case(name):
    name = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", name)
    return re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", name).lower()


def test_client_has_a_method_for_every_documented_route():
    with open(DOCUMENT) as handle:
        paths = yaml.safe_load(handle)["paths"]
    names = {snake_case(item[method]["operationId"]) for item in paths.values()
             for method in item}
    assert len(names) == len(paths)
    assert {"get_qorv_description", "configure_hwio_1_exposure_trigger"} <= names
    assert sorted(n for n in names if not callable(getattr(Camera, n, None))) == []


class Proxy:
    """A validating proxy on a loopback port in front of one camera port."""

    def __init__(self, port, upstream, log_path):
        self.port = port
        self.log_path = log_path
        self.log = open(log_path, "w")
        self.process = subprocess.Popen(
            [tool("prism"), "proxy", "--errors", "-h", "127.0.0.1", "-p", str(port), DOCUMENT,
             f"http://127.0.0.1:{upstream}"], stdout=self.log, stderr=subprocess.STDOUT,
            cwd=TOOLS)

    def wait_ready(self):
        deadline = time.monotonic() + PROXY_START_TIMEOUT_S
        while time.monotonic() < deadline:
            assert self.process.poll() is None, self.text()
            if "Prism is listening" in self.text():
                with socket.create_connection(("127.0.0.1", self.port), timeout=5):
                    return
            time.sleep(0.1)
        pytest.fail(f"proxy on {self.port} did not start: {self.text()}")

    def text(self):
        with open(self.log_path) as handle:
            return handle.read()

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def expect_status(status, call):
    with pytest.raises(CameraServiceError) as failure:
        call()
    assert failure.value.status == status, failure.value


def colour_camera_traffic(camera):
    camera.info()
    assert "qorv_record_images " in camera.metrics()
    with camera.reserve(period=0.5, reset_on_exit=True):
        camera.get_name(), camera.get_serial(), camera.get_interface(), camera.get_raw_format()
        camera.is_colored(), camera.is_recording(), camera.has_ram()
        camera.get_description(), camera.get_sensor_info(), camera.get_qorv_description()
        camera.update_configuration(exposure_time_s=0.001)
        camera.set_exposure_time(0.002), camera.get_exposure_time()
        camera.set_delay_time(0.0), camera.get_delay_time()
        camera.set_gain(2.0), camera.get_gain()
        camera.get_features(), camera.get_feature("Gain")
        camera.set_feature("Gain", 1)
        expect_status(503, lambda: camera.set_feature("Gain", 100.0))
        expect_status(503, lambda: camera.get_feature("NoSuchFeature"))
        camera.configure_auto_exposure("center_based", 0.001, 0.5)
        camera.auto_exposure_on(), camera.auto_exposure_off()
        camera.configure_hwio_1_exposure_trigger(False, "rising_edge")
        camera.configure_hwio_2_acquire_enable(False, "high_level")
        expect_status(400, lambda: camera.adapt_white_balance("RGB8"))  # before any record
        camera.record(3)
        camera.get_recorded_image_count(), camera.get_recorder_buffer_size()
        assert camera.get_statistics()["completed"] == 3
        assert camera.stream_ticket()["expires_s"] > 0
        camera.adapt_white_balance("RGB8", crop=(1, 1, 64, 32))
        convert = camera.get_convert_control("RGB8")
        camera.set_convert_control("RGB8", convert)
        # Image bodies are re-encoded by the proxy: the raw reply, status and headers.
        for format in ("Mono16", "RGB8"):
            camera.request("GET", "/v1/image", {"index": 0, "format": format})
        camera.request("GET", "/v1/imageAverage", {"format": "Mono16"})
        crop = {"x0": 1, "y0": 1, "x1": 64, "y1": 32}
        camera.request("GET", "/v1/images", {"start_index": 0, "format": "Mono16", "crop": crop})
        camera.request("GET", "/v1/getImageFromImages",
                       {"index": 2, "format": "Mono16", "crop": crop})
        expect_status(400, lambda: camera.request("GET", "/v1/getImageFromImages",
                                                  {"index": 3, "format": "Mono16", "crop": crop}))
        expect_status(500, lambda: camera.request("GET", "/v1/image",
                                                  {"index": 0, "format": "Mono16",
                                                   "crop": {"x0": 1}}))
        expect_status(503, lambda: camera.image(1000, "Mono16"))
        camera.record(4, "ring_buffer")
        expect_status(409, lambda: camera.record(1))
        camera.wait_for_first_image(timeout=5)
        camera.wait_for_new_image(timeout=5, delay=False)
        camera.trigger()
        camera.stop()
        camera.default_configuration()


def monochrome_camera_traffic(camera, direct):
    table = os.path.join(SOURCE_DIR, "platform", "converter", "luts", "rainbow.lt1")
    # Through the proxy the table's bytes arrive re-encoded: the one loaded is
    # uploaded directly.
    camera.upload_lut(table, name="through-proxy.lt1")
    direct.upload_lut(table)
    camera.load_lut("BGR8", "rainbow.lt1")
    expect_status(404, lambda: camera.load_lut("BGR8", "missing.lt1"))
    camera.configure_hwio_3_status_busy(True, "high_level", "status_busy")
    camera.configure_hwio_4_status_expos(True, "high_level", "status_expos", "first_line")
    # The streams' refusals before the upgrade, which the proxy can check.
    expect_status(400, lambda: camera.request("GET", "/v1/stream"))
    # (A value outside a documented range would be the proxy's 422.)
    expect_status(400, lambda: camera.request("GET", "/v1/preview.mjpeg",
                                              {"crop": {"x0": 1, "y0": 1, "x1": 8, "y1": 8}}))


def camera_memory_traffic(camera):
    camera.set_cam_ram_allocation([50, 30])
    camera.get_cam_ram_allocation()
    camera.switch_to_cam_ram(2)
    camera.get_cam_ram_segment(), camera.get_cam_ram_max_images()
    camera.get_cam_ram_num_images()
    camera.set_free()


def forwarded_routes(text):
    return {(m.group(1), m.group(2)) for m in
            re.finditer(r'Forwarding "(\w+)" request to http://[^/]+(/[^?\s]*?)(?:\?|\.\.\.)',
                        text)}


def violations(proxies):
    """The proxy's complaints: the errors that end a request, and the
    violations it only warns about (a status the document does not list)."""
    return [line for proxy in proxies for line in proxy.text().splitlines()
            if "prism/errors#" in line or "[VALIDATOR]" in line]


def test_live_traffic_of_every_route_matches_the_document(services, tmp_path):
    services.close()
    proxies = [Proxy(4010, 8080, tmp_path / "color.log"),
               Proxy(4011, 8081, tmp_path / "mono.log")]
    try:
        service = Service()
        try:
            for proxy in proxies:
                proxy.wait_ready()
            colour_camera_traffic(Camera("127.0.0.1", 4010))
            monochrome_camera_traffic(Camera("127.0.0.1", 4011), Camera("127.0.0.1", 8081))
        finally:
            assert service.stop() == 0
        service = Service("camram")
        try:
            camera_memory_traffic(Camera("127.0.0.1", 4010))
        finally:
            assert service.stop() == 0
    except CameraServiceError as error:
        # A violation reaches the client as the proxy's 500: say which.
        pytest.fail(f"{error}\n" + "\n".join(violations(proxies)) + "\n" + error.body.decode())
    finally:
        for proxy in proxies:
            proxy.stop()
    assert violations(proxies) == []
    with open(DOCUMENT) as handle:
        documented = {(method, path) for path, item in yaml.safe_load(handle)["paths"].items()
                      for method in item}
    logs = "".join(proxy.text() for proxy in proxies)
    assert documented - forwarded_routes(logs) == set()
