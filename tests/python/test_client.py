"""The Python client against the service binary."""

import json
import os
import threading

import numpy as np
import pytest

from camera_service_client import (NEWEST_IMAGE, Camera, CameraServiceError, Crop, demosaic,
                                   discover)
from camera_service_client.cli import main as cli_main
from service import Service

COLOR_PORT, MONO_PORT = 8080, 8081


def clean(camera: Camera) -> Camera:
    """Leaves the camera as a test found it: no record, default settings."""
    if camera.is_recording():
        camera.stop()
    camera.default_configuration()
    return camera


@pytest.fixture
def color(default_cameras):
    camera = Camera("127.0.0.1", COLOR_PORT)
    yield camera
    clean(camera)


@pytest.fixture
def mono(default_cameras):
    camera = Camera("127.0.0.1", MONO_PORT)
    yield camera
    clean(camera)


def test_discovery_gives_the_sender_address_for_an_unbound_row(default_cameras):
    rows = discover(["127.0.0.1"], timeout=2.0)
    assert [(r.name, r.port) for r in rows] == [("sim-color", 8080), ("sim-mono16", 8081)]
    for row in rows:
        assert row.announced_ip == "0.0.0.0"
        assert row.address == "127.0.0.1"
        assert Camera(row.address, row.port).info()["serial"] == row.serial


def test_discovery_rows_keep_an_announced_address_and_skip_garbage():
    from camera_service_client.discovery import _rows

    row = b'{"free":false,"ip":"%s","name":"cam","port":8081,"serial":7,"type":"camera"}'
    cases = [  # payload, addresses expected
        (b"[" + row % b"10.0.0.5" + b"]", ["10.0.0.5"]),
        (b"[" + row % b"0.0.0.0" + b"," + row % b"" + b"]", ["192.0.2.1", "192.0.2.1"]),
        (b'[{"type":"printer","ip":"10.0.0.9","port":1}]', []),
        (b"not json", []),
        (b'{"type":"camera"}', []),
        (b'[{"type":"camera","ip":"10.0.0.9"},{"type":"camera","port":"x"}]', []),
    ]
    for payload, addresses in cases:
        assert [r.address for r in _rows(payload, "192.0.2.1")] == addresses, payload


def test_snap_shape_and_dtype_follow_the_camera(services):
    cases = [  # cameras, shape, dtype, largest sample
        (None, (1200, 1920), np.uint16, 4095),
        ("mono8", (1024, 1280), np.uint8, 255),
    ]
    for cameras, shape, dtype, largest in cases:
        services.use(cameras)
        camera = Camera("127.0.0.1", 8080)
        image = camera.snap()
        assert image.pixels.shape == shape, cameras
        assert image.pixels.dtype == dtype, cameras
        assert 0 < image.pixels.max() <= largest, cameras
        assert image.crop == Crop(1, 1, shape[1], shape[0])
        assert image.recorder_image_number == 1
        clean(camera)


def test_crop_is_the_matching_slice_of_the_whole_image(color):
    color.record(1)
    whole = color.image(0).pixels
    for crop in [(1, 1, 64, 32), (3, 5, 100, 9), {"x0": 1900, "y0": 1, "x1": 1920, "y1": 1200}]:
        c = Crop.of(crop)
        part = color.image(0, crop=crop)
        assert part.crop == c
        np.testing.assert_array_equal(part.pixels, whole[c.y0 - 1:c.y1, c.x0 - 1:c.x1])


def test_converted_format_still_returns_raw_samples_with_conversion_settings(color):
    color.record(1)
    raw = color.image(0, "Mono16")
    converted = color.image(0, "RGB8")
    assert converted.format == "RGB8" and converted.raw_format == "word"
    np.testing.assert_array_equal(converted.pixels, raw.pixels)
    assert raw.conversion is None
    assert converted.conversion["kind"] == "color"
    # An odd crop start shifts the Bayer phase by one column.
    assert raw.bayer_pattern == "RGGB"
    assert color.image(0, crop=(2, 1, 65, 32)).bayer_pattern == "GRBG"


def test_attached_blocks_and_compressed_stream_are_parsed(mono):
    mono.update_configuration(timestamp_mode=2, metadata_mode=1)
    image = mono.snap()
    assert image.timestamp["dwImgCounter"] == image.recorder_image_number
    assert image.metadata["bBIT_RESOLUTION"] == 16
    compressed = mono.image(0, "CompressedMono8", comp_params={
        "dGainK": 2, "dDarkNoise_e": 5, "dDSNU_e": 1, "dPRNU_pct": 0.5,
        "dLightSourceNoise_pct": 0})
    assert compressed.pixels is None and compressed.format == "CompressedMono8"
    assert 0 < len(compressed.compressed) < image.pixels.nbytes


@pytest.mark.parametrize("pattern", ["RGGB", "GRBG", "GBRG", "BGGR"])
def test_demosaic_restores_a_flat_colour_for_each_pattern(pattern):
    rgb = np.array([100.0, 200.0, 300.0])
    mosaic = np.zeros((6, 8))
    for index, letter in enumerate(pattern):
        mosaic[index // 2::2, index % 2::2] = rgb["RGB".index(letter)]
    restored = demosaic(mosaic, pattern)
    assert restored.shape == (6, 8, 3)
    np.testing.assert_allclose(restored, np.broadcast_to(rgb, (6, 8, 3)))


def test_demosaic_of_a_live_colour_image_uses_its_colour_mode(color):
    image = color.snap(crop=(2, 2, 33, 17))
    assert image.bayer_pattern == "BGGR"
    rgb = demosaic(image)
    assert rgb.shape == (16, 32, 3)
    # Blue sits on the first pixel: it is kept as it was measured.
    assert rgb[0, 0, 2] == image.pixels[0, 0]
    assert rgb[1, 1, 0] == image.pixels[1, 1]


def test_failures_raise_with_status_and_camera_error(color, mono):
    color.record(1)
    with pytest.raises(CameraServiceError) as refused:
        color.image(1000)
    assert refused.value.status == 503
    assert refused.value.code is not None and refused.value.code < 0
    assert refused.value.where
    assert refused.value.hex_code.startswith("0x8")
    assert "/v1/image answered 503" in str(refused.value)

    color.record(4, "ring_buffer")
    with pytest.raises(CameraServiceError) as busy:
        color.record(1)
    assert busy.value.status == 409
    with pytest.raises(CameraServiceError) as missing:
        mono.load_lut("BGR8", "no-such-table.lt1")
    assert missing.value.status == 404


def test_a_refused_record_file_raises_with_the_service_reason(services, tmp_path):
    services.close()
    service = Service(None, {"QORV_RECORD_ROOT": str(tmp_path)})
    try:
        with pytest.raises(CameraServiceError) as refused:
            Camera("127.0.0.1", COLOR_PORT).record(1, "tif", file="/elsewhere/run.tif")
        assert refused.value.status == 403
        assert "outside QORV_RECORD_ROOT" in refused.value.reason
        assert str(refused.value).endswith(refused.value.reason)
    finally:
        assert service.stop() == 0


def test_bad_arguments_fail_before_anything_is_sent():
    # Nothing listens on port 9: a call that sent anything would fail with a
    # connection error instead.
    camera = Camera("127.0.0.1", 9, timeout=1.0)
    cases = [
        (lambda: camera.record(0), ValueError),
        (lambda: camera.record(5, "sequnce"), ValueError),
        (lambda: camera.record(5, "tif"), ValueError),
        (lambda: camera.record(2, "fifo"), ValueError),
        (lambda: camera.image(-1), ValueError),
        (lambda: camera.image(0, "Mono12"), ValueError),
        (lambda: camera.image(0, "Mono16", crop=(0, 1, 10, 10)), ValueError),
        (lambda: camera.image(0, "Mono16", crop=(10, 1, 5, 10)), ValueError),
        (lambda: camera.image(0, "CompressedMono8"), ValueError),
        (lambda: camera.set_exposure_time("0.01"), TypeError),
        (lambda: camera.set_exposure_time(float("nan")), TypeError),
        (lambda: camera.set_exposure_time(-1), ValueError),
        (lambda: camera.wait_for_new_image(timeout=-1), ValueError),
        (lambda: camera.configure_hwio_1_exposure_trigger(1, "rising_edge"), TypeError),
        (lambda: camera.set_cam_ram_allocation([60, 50]), ValueError),
        (lambda: camera.switch_to_cam_ram(5), ValueError),
        (lambda: camera.reserve(period=5), ValueError),
        (lambda: discover(["127.0.0.1"], timeout=0), ValueError),
    ]
    for index, (call, error) in enumerate(cases):
        with pytest.raises(error):
            call()
            pytest.fail(f"case {index} raised nothing")
    with pytest.raises(ConnectionRefusedError):
        camera.info()


def test_reservation_heartbeats_in_the_background_and_stops_on_exit(color):
    threads = set(threading.enumerate())
    with color.reserve(period=0.1, reset_on_exit=True) as reserved:
        assert reserved.info()["free"] is False
        beaters = set(threading.enumerate()) - threads
        assert len(beaters) == 1
    assert not any(t.is_alive() for t in beaters)
    assert color.info()["free"] is True

    # An error inside the block still ends the heartbeats.
    with pytest.raises(KeyError):
        with color.reserve(period=0.1):
            beaters = set(threading.enumerate()) - threads
            raise KeyError("in the block")
    assert not any(t.is_alive() for t in beaters)


def test_set_free_drops_the_settings_and_update_keeps_the_others(color):
    before = color.get_configuration()
    after = color.update_configuration(exposure_time_s=0.02)
    assert color.get_exposure_time() == pytest.approx(0.02)
    assert {k: v for k, v in after.items() if k != "exposure_time_s"} == \
           {k: v for k, v in before.items() if k != "exposure_time_s"}
    with pytest.raises(ValueError):
        color.update_configuration(exposure=1)
    color.set_free()
    assert color.get_exposure_time() == pytest.approx(before["exposure_time_s"])


def test_record_images_and_batch_agree_with_single_images(color):
    assert color.record_images(5, poll=0.01, timeout=30) == 5
    assert color.get_recorder_buffer_size() == 5
    images = color.batch(0, crop=(1, 1, 64, 32))
    assert [i.recorder_image_number for i in images] == [1, 2, 3, 4, 5]
    for index, image in enumerate(images):
        np.testing.assert_array_equal(image.pixels, color.image(index, crop=(1, 1, 64, 32)).pixels)
    average = color.image_average(crop=(1, 1, 64, 32)).pixels
    stack = np.stack([i.pixels for i in images])
    assert average.shape == (32, 64)
    assert np.all(stack.min(axis=0) <= average) and np.all(average <= stack.max(axis=0))


def test_stream_yields_ever_newer_images_and_stops_the_record(color):
    numbers = [image.recorder_image_number for image in color.stream(buffer=4, count=3)]
    assert numbers == sorted(set(numbers)) and len(numbers) == 3
    assert color.is_recording() is False


def test_newest_image_index_follows_a_ring_buffer(color):
    color.record(4, "ring_buffer")
    color.wait_for_first_image(timeout=5)
    color.wait_for_new_image(timeout=5)
    newest = color.image(NEWEST_IMAGE).recorder_image_number
    assert newest >= 1


def test_look_up_table_and_signals_on_the_monochrome_camera(mono):
    table = os.path.join(os.path.dirname(__file__), "..", "..", "platform", "converter", "luts",
                         "rainbow.lt1")
    assert mono.upload_lut(table, name="dir/rainbow.lt1") == "rainbow.lt1"
    mono.load_lut("BGR8", "rainbow.lt1")
    assert mono.get_convert_control("BGR8")["kind"] == "pseudocolor"
    assert mono.configure_hwio_4_status_expos(True, "high_level", "status_expos", "first_line")
    assert mono.configure_hwio_3_status_busy(True, "low_level", "status_busy")


def test_camera_memory_routes(services):
    services.use("camram")
    camera = Camera("127.0.0.1", 8080)
    assert camera.has_ram() is True
    camera.set_cam_ram_allocation([50, 30])
    assert camera.get_cam_ram_allocation()[:2] == [50, 30]
    camera.switch_to_cam_ram(2)
    assert camera.get_cam_ram_segment() == 2
    assert camera.get_cam_ram_max_images() > 0
    assert camera.get_cam_ram_num_images() == 0


def test_command_line_snap_info_discover_and_a_failure(default_cameras, tmp_path, capsys):
    tifffile = pytest.importorskip("tifffile")
    output = tmp_path / "image.tif"
    assert cli_main(["--host", "127.0.0.1", "snap", "-o", str(output)]) == 0
    assert tifffile.imread(output).shape == (1200, 1920)
    capsys.readouterr()
    assert cli_main(["--host", "127.0.0.1", "--port", "8081", "info"]) == 0
    shown = json.loads(capsys.readouterr().out)
    assert (shown["info"]["name"], shown["raw_format"], shown["colored"]) == \
           ("sim-mono16", "word", False)
    assert shown["configuration"]["roi"]["x1"] == 2048
    assert cli_main(["discover", "127.0.0.1"]) == 0
    assert "http://127.0.0.1:8081  sim-mono16" in capsys.readouterr().out
    # A failure prints the readable message and exits 1.
    assert cli_main(["--port", "8081", "average", "-o", str(tmp_path / "a.npy")]) == 1
    assert "/v1/imageAverage answered" in capsys.readouterr().err
