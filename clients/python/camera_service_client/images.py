"""Images as numpy arrays, from the body and headers of an image reply."""

from __future__ import annotations

import json
from dataclasses import dataclass
from typing import Any, Dict, Mapping, Optional, Tuple, Union

import numpy as np

from .errors import ProtocolError

# Output formats the service knows. Whatever is asked, the body is the
# camera's raw samples; the format selects the conversion settings that come
# along and, for CompressedMono8, a compressed stream instead of samples.
FORMATS = ("Undefined", "Mono8", "Mono16", "BGR8", "BGRA8", "BGR16", "RGB8", "RGBA8", "RGB16",
           "CompressedMono8")

# Bayer phase of an image's top-left pixel, by the reply's "colorMode".
BAYER_PATTERNS = {0: "RGGB", 1: "GRBG", 2: "GBRG", 3: "BGGR"}


@dataclass(frozen=True)
class Crop:
    """A rectangle in 1-based inclusive pixel coordinates, as the service takes it."""

    x0: int
    y0: int
    x1: int
    y1: int

    def __post_init__(self) -> None:
        for name in ("x0", "y0", "x1", "y1"):
            value = getattr(self, name)
            if not isinstance(value, int) or isinstance(value, bool):
                raise TypeError(f"crop {name} must be an int, not {value!r}")
        if self.x0 < 1 or self.y0 < 1:
            raise ValueError(f"crop starts at 1, not at ({self.x0}, {self.y0})")
        if self.x1 < self.x0 or self.y1 < self.y0:
            raise ValueError(f"crop ends before it starts: {self}")

    @classmethod
    def of(cls, value: "CropLike") -> "Crop":
        """A Crop from a Crop, a mapping with x0/y0/x1/y1, or a 4-tuple."""
        if isinstance(value, Crop):
            return value
        if isinstance(value, Mapping):
            return cls(value["x0"], value["y0"], value["x1"], value["y1"])
        if isinstance(value, (tuple, list)) and len(value) == 4:
            return cls(*value)
        raise TypeError(f"a crop is a Crop, a dict with x0/y0/x1/y1 or a 4-tuple, not {value!r}")

    @property
    def width(self) -> int:
        return self.x1 - self.x0 + 1

    @property
    def height(self) -> int:
        return self.y1 - self.y0 + 1

    def to_json(self) -> Dict[str, int]:
        return {"x0": self.x0, "y0": self.y0, "x1": self.x1, "y1": self.y1}


CropLike = Union[Crop, Mapping[str, int], Tuple[int, int, int, int]]


@dataclass(frozen=True)
class Image:
    """An image reply.

    Attributes:
        pixels: height x width array of the camera's raw samples (uint16 for a
            16-bit camera, uint8 for an 8-bit one); None for CompressedMono8.
        compressed: the compressed stream of a CompressedMono8 reply, else None.
        format: the image's format as the service reports it.
        raw_format: "word" (16-bit samples) or "byte" (8-bit samples).
        crop: where the pixels lie in the recorded image.
        color_mode: the reply's "colorMode": the Bayer phase (see
            BAYER_PATTERNS) of the recorded image's top-left pixel, whatever the
            crop; 0 on a monochrome camera. bayer_pattern gives the phase of
            these pixels.
        recorder_image_number: the recorder's number of this image (from 1).
        timestamp, metadata: the blocks the camera attached, else None.
        conversion: the conversion settings of the requested format, when the
            service sent them ("convCtrl").
    """

    pixels: Optional[np.ndarray]
    compressed: Optional[bytes]
    format: str
    raw_format: str
    crop: Crop
    color_mode: int
    recorder_image_number: Optional[int]
    timestamp: Optional[Dict[str, Any]]
    metadata: Optional[Dict[str, Any]]
    conversion: Optional[Dict[str, Any]]

    @property
    def bayer_pattern(self) -> str:
        """The Bayer pattern at the top-left of ``pixels``: the image's colour
        mode shifted by the crop (bit 0 is a column, bit 1 a row)."""
        shift = ((self.crop.x0 - 1) & 1) | (((self.crop.y0 - 1) & 1) << 1)
        return BAYER_PATTERNS[(self.color_mode & 3) ^ shift]


def _json_header(headers: Mapping[str, str], name: str) -> Any:
    text = headers.get(name)
    if text is None:
        return None
    try:
        return json.loads(text)
    except ValueError as error:
        raise ProtocolError(f'header "{name}" is not JSON: {text!r}') from error


def parse_image(body: bytes, headers: Mapping[str, str]) -> Image:
    """Builds an Image from a reply's body and headers (header names in lower case)."""
    crop_json = _json_header(headers, "crop")
    raw_format = _json_header(headers, "rawformat")
    image_format = _json_header(headers, "format")
    if crop_json is None or raw_format not in ("word", "byte") or image_format is None:
        raise ProtocolError(f"image reply lacks crop, rawFormat or format: {dict(headers)}")
    crop = Crop.of(crop_json)
    pixels = None
    compressed = None
    if image_format == "CompressedMono8":
        compressed = body
    else:
        dtype = np.dtype("<u2") if raw_format == "word" else np.dtype("u1")
        expected = crop.width * crop.height * dtype.itemsize
        if len(body) != expected:
            raise ProtocolError(f"{len(body)} bytes for a {crop.width} x {crop.height} "
                                f"{raw_format} image (expected {expected})")
        pixels = np.frombuffer(body, dtype=dtype).reshape(crop.height, crop.width)
        pixels = pixels.astype(pixels.dtype.newbyteorder("="), copy=False)
    number = headers.get("recorderimagenumber")
    return Image(pixels=pixels, compressed=compressed, format=image_format,
                 raw_format=raw_format, crop=crop,
                 color_mode=int(headers.get("colormode", "0")),
                 recorder_image_number=None if number is None else int(number),
                 timestamp=_json_header(headers, "timestamp"),
                 metadata=_json_header(headers, "metadata"),
                 conversion=_json_header(headers, "convctrl"))


def _convolve3(plane: np.ndarray, kernel: np.ndarray) -> np.ndarray:
    padded = np.pad(plane, 1, mode="reflect")
    height, width = plane.shape
    out = np.zeros(plane.shape, dtype=np.float64)
    for dy in range(3):
        for dx in range(3):
            out += kernel[dy, dx] * padded[dy:dy + height, dx:dx + width]
    return out


def demosaic(image: Union[Image, np.ndarray], pattern: Optional[str] = None) -> np.ndarray:
    """Bilinear demosaic of a Bayer mosaic to a height x width x 3 RGB array.

    Args:
        image: an Image (its colour mode gives the pattern) or a 2-D array.
        pattern: "RGGB", "GRBG", "GBRG" or "BGGR"; needed for a bare array,
            overrides the image's colour mode otherwise.

    Returns:
        float64 RGB values in the samples' own scale (no white balance).
    """
    if isinstance(image, Image):
        if image.pixels is None:
            raise ValueError("a compressed image has no mosaic to demosaic")
        mosaic = image.pixels
        pattern = pattern or image.bayer_pattern
    else:
        mosaic = np.asarray(image)
        if pattern is None:
            raise ValueError("pattern is needed for a bare array")
    if pattern not in BAYER_PATTERNS.values():
        raise ValueError(f"unknown Bayer pattern {pattern!r}")
    if mosaic.ndim != 2 or min(mosaic.shape) < 2:
        raise ValueError(f"a mosaic is a 2-D array of at least 2 x 2, not {mosaic.shape}")
    samples = mosaic.astype(np.float64)
    kernel = np.array([[1.0, 2.0, 1.0], [2.0, 4.0, 2.0], [1.0, 2.0, 1.0]])
    rgb = np.empty(mosaic.shape + (3,))
    for channel, letter in enumerate("RGB"):
        mask = np.zeros(mosaic.shape)
        for index, colour in enumerate(pattern):
            if colour == letter:
                mask[index // 2::2, index % 2::2] = 1.0
        # Normalised convolution: the weighted mean of the channel's own
        # samples in each 3 x 3 neighbourhood; exact where a sample exists.
        estimate = _convolve3(samples * mask, kernel) / _convolve3(mask, kernel)
        rgb[..., channel] = np.where(mask == 1.0, samples, estimate)
    return rgb
