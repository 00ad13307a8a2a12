"""OME-TIFF records against tifffile: an OME series of the images written,
also when the record was stopped before its count."""

import xml.etree.ElementTree as ElementTree

import numpy as np
import pytest
import tifffile

from camera_service_client import NEWEST_IMAGE, Camera

MONO_PORT = 8081
OME = "{http://www.openmicroscopy.org/Schemas/OME/2016-06}"


@pytest.fixture
def mono(default_cameras):
    camera = Camera("127.0.0.1", MONO_PORT)
    yield camera
    if camera.is_recording():
        camera.stop()
    camera.default_configuration()


@pytest.mark.parametrize("asked, stopped", [(3, False), (1000, True)])
def test_an_ome_tiff_record_is_an_ome_series_of_the_images_written(mono, tmp_path, asked,
                                                                   stopped):
    mono.set_exposure_time(0.02)
    mono.record(asked, "ometif", file=str(tmp_path / "run.ome.tif"))
    if stopped:
        mono.wait_for_first_image(timeout=30)
        while mono.get_recorded_image_count() < 3:
            mono.image(NEWEST_IMAGE)
            mono.wait_for_new_image(timeout=30)
        mono.stop()
    while mono.is_recording():
        mono.wait_for_new_image(timeout=30)
    count = mono.get_recorded_image_count()
    assert (count == asked) != stopped
    path = tmp_path / "run.ome.tif"  # the name given, not run.ome.ome.tif
    with tifffile.TiffFile(path) as tif:
        assert tif.is_ome
        first = mono.image(0).pixels
        series = tif.series[0]
        assert series.shape == (count,) + first.shape
        assert series.dtype == first.dtype
        stack = series.asarray()
        for index in (0, count - 1):
            np.testing.assert_array_equal(stack[index], mono.image(index).pixels)
        pixels = ElementTree.fromstring(tif.ome_metadata).find(f"{OME}Image/{OME}Pixels")
    assert pixels.get("DimensionOrder") == "XYZCT" and pixels.get("Type") == "uint16"
    assert int(pixels.get("SizeT")) == count
    planes = pixels.findall(f"{OME}Plane")
    assert [int(p.get("TheT")) for p in planes] == list(range(count))
    assert all(float(p.get("ExposureTime")) == pytest.approx(0.02) for p in planes)
    delta = [float(p.get("DeltaT")) for p in planes]
    assert delta[0] == 0 and all(b > a for a, b in zip(delta, delta[1:]))
