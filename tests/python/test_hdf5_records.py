"""HDF5 records against h5py: content, compression filters, readers that
follow a running record, and what a stopped or killed record leaves."""

import os
import signal
import subprocess
import urllib.error
import urllib.request

import h5py
import hdf5plugin  # noqa: F401  (registers the LZ4 and Blosc decoders with h5py)
import numpy as np
import pytest

from camera_service_client import NEWEST_IMAGE, Camera, CameraServiceError
from service import Service

MONO_PORT = 8081
FILTERS = {"none": None, "lz4": 32004, "bslz4": 32001, "zstd": 32001}
DETECTOR = "entry/instrument/detector"


@pytest.fixture
def mono(default_cameras):
    camera = Camera("127.0.0.1", MONO_PORT)
    yield camera
    if camera.is_recording():
        camera.stop()
    camera.default_configuration()


def wait_until_stopped(camera: Camera) -> None:
    while camera.is_recording():
        camera.wait_for_new_image(timeout=30)


def check_images(path, camera: Camera, count: int) -> None:
    """The file holds `count` whole images, equal to what /v1/image gives."""
    with h5py.File(path, "r") as f:
        data = f[f"{DETECTOR}/data"]
        assert data.shape[0] == count
        for index in range(count):
            image = camera.image(index)
            assert data.dtype == image.pixels.dtype
            np.testing.assert_array_equal(data[index], image.pixels)
            assert f[f"{DETECTOR}/image_number"][index] == image.recorder_image_number


@pytest.mark.parametrize("compression", list(FILTERS))
def test_record_reads_back_with_its_filter_and_metadata(mono, tmp_path, compression):
    path = tmp_path / f"run_{compression}.h5"
    mono.set_exposure_time(0.002)
    mono.record(3, "hdf5", file=str(path), compression=compression)
    wait_until_stopped(mono)
    check_images(path, mono, 3)
    with h5py.File(path, "r") as f:
        data = f[f"{DETECTOR}/data"]
        assert data.chunks == (1,) + data.shape[1:]
        plist = data.id.get_create_plist()
        filters = [plist.get_filter(i)[0] for i in range(plist.get_nfilters())]
        assert filters == ([] if FILTERS[compression] is None else [FILTERS[compression]])
        assert f.attrs["default"] == "entry"
        assert f["entry"].attrs["NX_class"] == "NXentry"
        nxdata = f["entry/data"]
        assert nxdata.attrs["NX_class"] == "NXdata" and nxdata.attrs["signal"] == "data"
        assert list(nxdata.attrs["axes"]) == ["image_number", ".", "."]
        assert nxdata["data"].id == data.id  # a link, not a copy
        detector = f[DETECTOR]
        assert detector.attrs["NX_class"] == "NXdetector"
        assert detector["fabrication/model"][()].decode() == mono.get_name()
        assert detector["serial_number"][()].decode() == str(mono.get_serial())
        assert detector["bit_depth_readout"][()] == mono.get_qorv_description()["wDynResDESC"]
        np.testing.assert_allclose(detector["count_time"][:], 0.002, rtol=1e-3)
        assert detector["count_time"].attrs["units"] == "s"
        assert detector["pixel_format"][()].decode() == "Mono16"
        assert detector["color_pattern"][()].decode() == "none"
        times = detector["timestamp"][:]
        assert len(times) == 3 and np.all(np.diff(times) > 0)


def test_a_reader_follows_a_running_record_and_a_stop_leaves_every_image(mono, tmp_path):
    path = tmp_path / "follow.h5"
    mono.set_exposure_time(0.05)
    mono.record(1000, "hdf5", file=str(path), compression="bslz4")
    mono.wait_for_first_image(timeout=30)
    with h5py.File(path, "r", libver="latest", swmr=True) as f:
        data = f[f"{DETECTOR}/data"]
        seen = data.shape[0]
        # An image is flushed to the file before the service counts it.
        while mono.get_recorded_image_count() < seen + 2:
            mono.image(NEWEST_IMAGE)  # so that the wait is for the image after it
            mono.wait_for_new_image(timeout=30)
        data.refresh()
        assert data.shape[0] >= seen + 2
        np.testing.assert_array_equal(data[0], mono.image(0).pixels)
    mono.stop()
    count = mono.get_recorded_image_count()
    assert 2 <= count < 1000
    check_images(path, mono, count)


def post(port: int, query: str) -> int:
    request = urllib.request.Request(f"http://127.0.0.1:{port}/v1/record?{query}", method="POST")
    try:
        with urllib.request.urlopen(request, timeout=30) as reply:
            return reply.status
    except urllib.error.HTTPError as error:
        return error.code


@pytest.mark.parametrize("mode, compression", [
    ("hdf5", "%22gzip%22"),    # no such codec
    ("hdf5", "lz4"),           # not a JSON text
    ("hdf5", "1"),             # not a name
    ("tif", "%22lz4%22"),      # a mode that compresses nothing
    ("multitif", "%22zstd%22"),
])
def test_a_compression_that_cannot_be_applied_is_refused_before_any_file(
        mono, tmp_path, mode, compression):
    path = tmp_path / "refused"
    query = f"imgCount=2&recMode=%22{mode}%22&file={path}&compression={compression}"
    assert post(MONO_PORT, query) == 400
    assert not mono.is_recording()
    assert os.listdir(tmp_path) == []


def test_a_missing_filter_plugin_refuses_the_record_and_writes_nothing(services, tmp_path):
    services.close()
    plugins = tmp_path / "no-plugins"
    plugins.mkdir()
    service = Service(None, {"HDF5_PLUGIN_PATH": str(plugins)})
    try:
        camera = Camera("127.0.0.1", MONO_PORT)
        for compression, name in (("lz4", "LZ4 (32004)"), ("zstd", "Blosc (32001)")):
            with pytest.raises(CameraServiceError) as refused:
                camera.record(2, "hdf5", file=str(tmp_path / "run.h5"), compression=compression)
            assert refused.value.status == 503 and refused.value.code & 0xFFFFFFFF == 0x8000601A
            # The 503 body carries the code; the console line names the filter.
            assert any(name in line for line in service.stdout + service.stderr), name
        assert sorted(os.listdir(tmp_path)) == ["no-plugins"]
        camera.record(1, "hdf5", file=str(tmp_path / "plain.h5"))  # "none" needs no plugin
        wait_until_stopped(camera)
        check_images(tmp_path / "plain.h5", camera, 1)
    finally:
        assert service.stop() == 0


def test_a_killed_record_opens_with_swmr_or_after_h5clear(services, tmp_path):
    services.close()
    service = Service(None)
    path = tmp_path / "killed.h5"
    camera = Camera("127.0.0.1", MONO_PORT)
    camera.set_exposure_time(0.02)
    camera.record(1000, "hdf5", file=str(path), compression="lz4")
    for _ in range(3):
        camera.wait_for_new_image(timeout=30)
    written = camera.get_recorded_image_count()
    first = camera.image(0).pixels
    service.process.send_signal(signal.SIGKILL)
    service.process.wait()
    service.stop()
    with h5py.File(path, "r", libver="latest", swmr=True) as f:
        data = f[f"{DETECTOR}/data"]
        assert data.shape[0] >= written
        np.testing.assert_array_equal(data[0], first)
        np.testing.assert_array_equal(data[written - 1].shape, first.shape)
    subprocess.run(["h5clear", "-s", str(path)], check=True)
    with h5py.File(path, "r") as f:
        assert f[f"{DETECTOR}/data"].shape[0] >= written
        np.testing.assert_array_equal(f[f"{DETECTOR}/data"][0], first)
