"""A camera served by the service: one method per route, and helpers on top."""

from __future__ import annotations

import http.client
import json
import math
import os
import ssl
import threading
import time
import urllib.parse
import uuid
from typing import (TYPE_CHECKING, Any, Callable, Dict, Iterator, List, Mapping, Optional,
                    Sequence, Tuple, Union)

from .errors import CameraServiceError, ProtocolError
from .images import FORMATS, Crop, CropLike, Image, parse_image
from .plain_routes import PLAIN_ROUTES

if TYPE_CHECKING:
    from .frames import FrameStream

RECORD_MODES = ("sequence", "sequence_non_blocking", "ring_buffer", "fifo", "tif", "multitif",
                "qorvraw", "b16", "dicom", "multidicom", "camram_ring", "camram_segment", "hdf5",
                "ometif")
FILE_MODES = ("tif", "multitif", "qorvraw", "b16", "dicom", "multidicom", "hdf5", "ometif")
COMPRESSIONS = ("none", "lz4", "bslz4", "zstd")
AUTO_EXPOSURE_REGIONS = ("balanced", "center_based", "corner_based", "full")
EDGE_POLARITIES = ("rising_edge", "falling_edge")
LEVEL_POLARITIES = ("high_level", "low_level")
BUSY_SIGNAL_TYPES = ("status_busy", "status_line", "status_armed")
EXPOS_SIGNAL_TYPES = ("status_expos", "status_line", "status_armed")
SIGNAL_TIMINGS = ("undefined", "first_line", "global", "last_line", "all_lines")
COMPRESSION_KEYS = ("dGainK", "dDarkNoise_e", "dDSNU_e", "dPRNU_pct", "dLightSourceNoise_pct")

# The variable that gives the access token when none is passed.
TOKEN_VARIABLE = "QORV_TOKEN"

# The image index that names the newest image the recorder holds.
NEWEST_IMAGE = 0xFFFFFFFF
# The service frees a camera after this many seconds without a heartbeat.
HEARTBEAT_TIMEOUT_S = 5.0

Query = Mapping[str, Any]


def _choice(name: str, value: Any, choices: Sequence[str]) -> str:
    if value not in choices:
        raise ValueError(f"{name} must be one of {', '.join(choices)}; not {value!r}")
    return value


def _number(name: str, value: Any, minimum: float = -math.inf) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise TypeError(f"{name} must be a finite number, not {value!r}")
    if value < minimum:
        raise ValueError(f"{name} must be at least {minimum}, not {value!r}")
    return float(value)


def _text(name: str, value: Any) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {value!r}")
    return value


def _integer(name: str, value: Any, minimum: int, maximum: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {value!r}")
    if not minimum <= value <= maximum:
        raise ValueError(f"{name} must be in {minimum}..{maximum}, not {value}")
    return value


def _boolean(name: str, value: Any) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {value!r}")
    return value


def _compression(value: Optional[Mapping[str, float]]) -> Optional[Dict[str, float]]:
    if value is None:
        return None
    missing = [key for key in COMPRESSION_KEYS if key not in value]
    if missing:
        raise ValueError(f"comp_params lacks {', '.join(missing)}")
    return {key: _number(key, value[key]) for key in COMPRESSION_KEYS}


class Reply:
    """Status, headers (names in lower case) and body of one exchange."""

    def __init__(self, status: int, headers: Dict[str, str], body: bytes) -> None:
        self.status = status
        self.headers = headers
        self.body = body

    def json(self) -> Any:
        try:
            return json.loads(self.body)
        except ValueError as error:
            raise ProtocolError(f"reply is not JSON: {self.body[:200]!r}") from error


class Camera:
    """One camera server of the service, e.g. ``Camera("localhost", 8080)``.

    Every request has a timeout (``timeout`` seconds, default 10; records and
    waits add their own duration). Failure statuses raise CameraServiceError.
    With ``compress=True`` image replies travel zstd-compressed (the service
    sends Content-Encoding: zstd, python3-zstandard decodes it): the same
    bytes at a fraction of the link's load.
    Methods are safe to call from several threads: each request has its own
    connection.
    """

    def __init__(self, host: str = "localhost", port: int = 8080, timeout: float = 10.0,
                 compress: bool = False, token: Optional[str] = None, https: bool = False,
                 ca_file: Optional[str] = None) -> None:
        if not isinstance(host, str) or not host:
            raise ValueError(f"host must be a non-empty string, not {host!r}")
        self.host = host
        self.port = _integer("port", port, 1, 65535)
        self.timeout = _number("timeout", timeout, 0.001)
        self.compress = _boolean("compress", compress)
        if compress:
            import zstandard  # noqa: F401  (fails here, not at the first image)
        # Sent as "Authorization: Bearer" on every request, never in a URL.
        self._token = token if token is not None else os.environ.get(TOKEN_VARIABLE) or None
        if self._token is not None and (not isinstance(self._token, str) or not self._token
                                        or any(c.isspace() for c in self._token)):
            raise ValueError("token must be a non-empty string without white space")
        # TLS through a proxy in front of the service; a CA file implies it.
        self._tls = ssl.create_default_context(cafile=ca_file) if https or ca_file else None

    def __repr__(self) -> str:
        return f"Camera({self.host!r}, {self.port})"

    # -- transport -----------------------------------------------------------

    def request(self, method: str, route: str, query: Optional[Query] = None,
                body: Optional[Union[bytes, Any]] = None, timeout: Optional[float] = None,
                content_type: str = "application/json", raw_query: Optional[Query] = None) -> Reply:
        """Sends one request and returns the reply; raises on a failure status.

        Query values are sent as JSON texts (a string gets its double quotes),
        values in ``raw_query`` as they are. A body that is not bytes is sent
        as JSON. A POST always carries a length, so that it is not refused.
        """
        params = [(key, json.dumps(value)) for key, value in (query or {}).items()
                  if value is not None]
        params += [(key, str(value)) for key, value in (raw_query or {}).items()
                   if value is not None]
        target = route + ("?" + urllib.parse.urlencode(params) if params else "")
        if body is not None and not isinstance(body, bytes):
            body = json.dumps(body).encode()
        if body is None and method in ("POST", "PUT"):
            body = b""
        if self._tls is not None:
            connection: http.client.HTTPConnection = http.client.HTTPSConnection(
                self.host, self.port, timeout=timeout or self.timeout, context=self._tls)
        else:
            connection = http.client.HTTPConnection(self.host, self.port,
                                                    timeout=timeout or self.timeout)
        try:
            headers = {"Content-Type": content_type} if body else {}
            if self.compress:
                headers["Accept-Encoding"] = "zstd"
            if self._token is not None:
                headers["Authorization"] = "Bearer " + self._token
            connection.request(method, target, body=body, headers=headers)
            response = connection.getresponse()
            reply = Reply(response.status, {k.lower(): v for k, v in response.getheaders()},
                          response.read())
        finally:
            connection.close()
        if reply.headers.get("content-encoding") == "zstd":
            import zstandard
            reply.body = zstandard.ZstdDecompressor().decompress(reply.body)
        if reply.status != 200:
            raise self._error(route, reply)
        return reply

    @staticmethod
    def _error(route: str, reply: Reply) -> CameraServiceError:
        code = where = reason = None
        if reply.status in (401, 403, 503) and reply.body:
            try:
                record = json.loads(reply.body)
                if reply.status == 503:
                    code, where = int(record["code"]), str(record["where"])
                else:
                    reason = str(record["error"])
            except (ValueError, KeyError, TypeError):
                pass
        return CameraServiceError(reply.status, route, reply.body, code, where, reason)

    def _get(self, route: str, query: Optional[Query] = None) -> Any:
        return self.request("GET", route, query).json()

    def _post(self, route: str, query: Optional[Query] = None,
              timeout: Optional[float] = None) -> None:
        self.request("POST", route, query, timeout=timeout)

    def _put(self, route: str, body: Any) -> Reply:
        return self.request("PUT", route, body=body)

    # -- identity and reservation ---------------------------------------------

    def info(self) -> Dict[str, Any]:
        """This camera's discovery row: free, ip, name, port, serial, type."""
        return self._get("/v1/info")

    def metrics(self) -> str:
        """This camera server's monitoring figures in the Prometheus text format."""
        return self.request("GET", "/metrics").body.decode()

    def heartbeat(self) -> None:
        """Reserves the camera until 5 s pass without another heartbeat."""
        self._post("/v1/heartbeat")

    def set_free(self) -> None:
        """Frees the camera at once. The camera is closed and reopened: every
        setting goes back to its default."""
        self._post("/v1/setFree", timeout=max(self.timeout, 30.0))

    def stream_ticket(self) -> Dict[str, Any]:
        """A single-use ticket for one stream request within its "expires_s", for a
        program that, like a browser, cannot send the access token on a WebSocket."""
        return self.request("POST", "/v1/streamTicket").json()

    def reserve(self, period: float = 1.0, reset_on_exit: bool = False) -> "Reservation":
        """A context manager that holds the camera by heartbeats in the background.

        On exit the heartbeats stop, and the camera is free again 5 s later with
        its settings kept; with ``reset_on_exit`` it is freed at once by
        set_free, which also resets every setting.
        """
        return Reservation(self, period, reset_on_exit)

    # -- configuration ---------------------------------------------------------

    def set_configuration(self, configuration: Mapping[str, Any]) -> None:
        """Sets a whole configuration: start from get_configuration()."""
        if not isinstance(configuration, Mapping):
            raise TypeError("configuration must be a dict from get_configuration()")
        self._put("/v1/setConfiguration", dict(configuration))

    def update_configuration(self, **changes: Any) -> Dict[str, Any]:
        """Reads the configuration, changes the given keys, sets it; returns it."""
        configuration = self.get_configuration()
        unknown = sorted(set(changes) - set(configuration))
        if unknown:
            raise ValueError(f"no such configuration keys: {', '.join(unknown)}")
        configuration.update(changes)
        self.set_configuration(configuration)
        return configuration

    def default_configuration(self) -> Dict[str, Any]:
        """Restores the default configuration and returns it."""
        return self._put("/v1/defaultConfiguration", None).json()

    def set_exposure_time(self, seconds: float) -> None:
        self._put("/v1/setExposureTime", {"exposure_s": _number("seconds", seconds, 0.0)})

    def set_delay_time(self, seconds: float) -> None:
        self._put("/v1/setDelayTime", {"delay_s": _number("seconds", seconds, 0.0)})

    def set_gain(self, gain: float) -> None:
        self._put("/v1/setGain", {"gain": _number("gain", gain)})

    def get_feature(self, name: str) -> Dict[str, Any]:
        return self._get("/v1/getFeature", {"name": _text("name", name)})

    def set_feature(self, name: str, value: Union[bool, int, float, str]) -> None:
        """Writes a feature with the device's checks; a command runs for any value."""
        if not isinstance(value, (bool, int, float, str)):
            raise TypeError(f"value must be a number, boolean or string, not {value!r}")
        self._put("/v1/setFeature", {"name": _text("name", name), "value": value})

    def configure_auto_exposure(self, region: str, min_exposure_s: float,
                                max_exposure_s: float) -> None:
        self._put("/v1/configureAutoExposure", {
            "region": _choice("region", region, AUTO_EXPOSURE_REGIONS),
            "min_exposure_s": _number("min_exposure_s", min_exposure_s, 0.0),
            "max_exposure_s": _number("max_exposure_s", max_exposure_s, 0.0)})

    # -- recording -------------------------------------------------------------

    def record(self, count: int = 1, mode: str = "sequence", file: Optional[str] = None,
               flags: int = 0, timeout: Optional[float] = None,
               compression: str = "none") -> None:
        """Starts a record of ``count`` images.

        The "sequence" mode returns only when the record has ended, so give a
        ``timeout`` long enough for it (default: the camera's timeout plus
        count x 1 s); record_images() shows progress instead. The file modes
        need ``file`` (a path on the server, or "qorv_vram" for its scratch
        directory). A record while one runs raises with status 409.
        ``compression`` ("lz4", "bslz4", "zstd") compresses the images of an
        "hdf5" record; the other modes take only "none".
        """
        _integer("count", count, 1, 0xFFFFFFFF)
        _choice("mode", mode, RECORD_MODES)
        _integer("flags", flags, 0, 0xFFFF)
        if file is not None and (not isinstance(file, str) or not file):
            raise ValueError(f"file must be a non-empty string, not {file!r}")
        if mode in FILE_MODES and file is None:
            raise ValueError(f"the {mode} mode records into files: give file=")
        _choice("compression", compression, COMPRESSIONS)
        if compression != "none" and mode != "hdf5":
            raise ValueError(f"the {mode} mode writes no compressed images")
        if mode == "fifo" and count < 4:
            raise ValueError("a fifo record holds at least 4 images")
        if timeout is None:
            timeout = self.timeout + (count if mode == "sequence" else 0)
        query = {"imgCount": count, "recMode": mode, "flags": flags}
        if compression != "none":
            query["compression"] = compression
        self.request("POST", "/v1/record", query,
                     raw_query={"file": file}, timeout=timeout)

    def trigger(self) -> None:
        """Triggers one exposure of a running record (software trigger)."""
        self._post("/v1/trigger")

    def _wait(self, route: str, timeout: Optional[float], delay: bool) -> None:
        # The service itself would wait as long as the record runs: the client
        # always gives it a limit, by default its own request timeout.
        seconds = self.timeout if timeout is None else _number("timeout", timeout, 0.0)
        _boolean("delay", delay)
        self.request("POST", route, {"timeout": seconds, "delay": delay},
                     timeout=seconds + self.timeout)

    def wait_for_first_image(self, timeout: Optional[float] = None, delay: bool = True) -> None:
        """Returns when the record holds an image; raises (503) after ``timeout``
        seconds (default: the camera's request timeout)."""
        self._wait("/v1/waitForFirstImage", timeout, delay)

    def wait_for_new_image(self, timeout: Optional[float] = None, delay: bool = True) -> None:
        """Returns when an image newer than the last one fetched is recorded,
        or the record has ended; raises (503) after ``timeout`` seconds
        (default: the camera's request timeout)."""
        self._wait("/v1/waitForNewImage", timeout, delay)

    # -- images ----------------------------------------------------------------

    @staticmethod
    def _image_query(format: str, crop: Optional[CropLike],
                     comp_params: Optional[Mapping[str, float]]) -> Dict[str, Any]:
        _choice("format", format, FORMATS)
        if format == "CompressedMono8" and comp_params is None:
            raise ValueError("CompressedMono8 needs comp_params")
        return {"format": format,
                "crop": None if crop is None else Crop.of(crop).to_json(),
                "comp_params": _compression(comp_params)}

    def image(self, index: int = 0, format: str = "Undefined", crop: Optional[CropLike] = None,
              comp_params: Optional[Mapping[str, float]] = None) -> Image:
        """One recorded image; index 0 is the record's first (or oldest kept)
        image, NEWEST_IMAGE the newest. The pixels are the camera's raw
        samples whatever the format; "Undefined" lets the camera choose its
        own (Mono16, or Mono8 on an 8-bit camera), which always works."""
        query = {"index": _integer("index", index, 0, 0xFFFFFFFF)}
        query.update(self._image_query(format, crop, comp_params))
        reply = self.request("GET", "/v1/image", query)
        return parse_image(reply.body, reply.headers)

    def image_average(self, format: str = "Undefined", crop: Optional[CropLike] = None) -> Image:
        """The average of the recorded images."""
        reply = self.request("GET", "/v1/imageAverage", self._image_query(format, crop, None))
        return parse_image(reply.body, reply.headers)

    def images(self, start_index: int = 0, format: str = "Undefined",
               crop: Optional[CropLike] = None,
               comp_params: Optional[Mapping[str, float]] = None) -> Tuple[int, Crop]:
        """Fetches a batch into the server (replacing its previous batch):
        from ``start_index`` to the recorder's capacity. Returns the count and
        the batch's crop; get_image_from_images() collects each image."""
        query = {"start_index": _integer("start_index", start_index, 0, 0xFFFFFFFF)}
        query.update(self._image_query(format, crop, comp_params))
        reply = self.request("GET", "/v1/images", query, timeout=max(self.timeout, 60.0))
        try:
            return int(reply.headers["count"]), Crop.of(json.loads(reply.headers["crop"]))
        except (KeyError, ValueError) as error:
            raise ProtocolError(f"batch reply lacks count or crop: {reply.headers}") from error

    def get_image_from_images(self, index: int, format: str, crop: CropLike) -> Image:
        """Image ``index`` of the server's batch, with the batch's format and crop
        (for a batch fetched as "Undefined": Mono16, or Mono8 on an 8-bit camera)."""
        query = {"index": _integer("index", index, 0, 0xFFFFFFFF),
                 "format": _choice("format", format, FORMATS), "crop": Crop.of(crop).to_json()}
        reply = self.request("GET", "/v1/getImageFromImages", query)
        return parse_image(reply.body, reply.headers)

    def batch(self, start_index: int = 0, format: str = "Undefined",
              crop: Optional[CropLike] = None, progress: bool = False) -> List[Image]:
        """Every image from ``start_index`` to the recorder's capacity, as a list."""
        from .progress import Progress

        # The batch's images carry the camera's own format: each must be asked
        # for by that name.
        if format == "Undefined":
            format = "Mono16" if self.get_raw_format() == "word" else "Mono8"
        count, batch_crop = self.images(start_index, format, crop)
        result = []
        with Progress(count, "images", enabled=progress) as shown:
            for index in range(count):
                result.append(self.get_image_from_images(index, format, batch_crop))
                shown.update(index + 1)
        return result

    # -- conversion settings and look-up tables ----------------------------------

    def frames(self, kind: str = "raw", codec: str = "none", crop: Optional[CropLike] = None,
               max_width: Optional[int] = None, quality: Optional[int] = None,
               max_fps: Optional[float] = None) -> "FrameStream":
        """Opens the camera's frame stream: the newest image of a running
        record whenever there is a newer one, as Frame objects (numpy pixels
        and the frame's header). ``kind`` "raw" sends the recorder's samples,
        whole or compressed (``codec`` "lz4", "zstd" or "bslz4") and cut to
        ``crop``; "preview" an 8-bit JPEG at most ``max_width`` wide. Use it
        in a ``with`` block or close it. A refusal (bad parameters, too many
        streams) raises CameraServiceError with status 400 or 429."""
        from .frames import CODECS, KINDS, FrameStream

        _choice("kind", kind, KINDS)
        _choice("codec", codec, CODECS)
        query = {"kind": kind, "codec": codec if kind == "raw" else None,
                 "crop": None if crop is None else Crop.of(crop).to_json(),
                 "maxWidth": max_width, "quality": quality, "maxFps": max_fps}
        return FrameStream(self.host, self.port, query, self.timeout, self._token, self._tls)

    def preview_mjpeg(self, max_width: Optional[int] = None, quality: Optional[int] = None,
                      max_fps: Optional[float] = None) -> str:
        """The URL of the camera's MJPEG preview, for a viewer: a browser
        <img>, ffmpeg, VLC or cv2.VideoCapture(url). A viewer cannot send the
        access token: with one, the URL carries a single-use stream ticket
        instead, good for one opening within the ticket's lifetime (30 s)."""
        query = {"maxWidth": max_width, "quality": quality, "maxFps": max_fps}
        params = [(key, json.dumps(value)) for key, value in query.items() if value is not None]
        if self._token is not None:
            params.append(("ticket", self.stream_ticket()["ticket"]))
        scheme = "https" if self._tls is not None else "http"
        return (f"{scheme}://{self.host}:{self.port}/v1/preview.mjpeg"
                + ("?" + urllib.parse.urlencode(params) if params else ""))

    def get_convert_control(self, format: str) -> Dict[str, Any]:
        """The conversion settings of an output format: {"kind":..., "value":{...}}."""
        return self._get("/v1/getConvertControl", {"format": _choice("format", format, FORMATS)})

    def set_convert_control(self, format: str, convert: Mapping[str, Any]) -> None:
        if not isinstance(convert, Mapping) or "kind" not in convert or "value" not in convert:
            raise ValueError('convert must be {"kind":..., "value":{...}} as '
                             "get_convert_control() returns")
        self._put("/v1/setConvertControl",
                  {"format": _choice("format", format, FORMATS), "convert": dict(convert)})

    def upload_lut(self, path: str, name: Optional[str] = None) -> str:
        """Uploads a look-up table file into the server's ./lut; returns its stored name."""
        with open(path, "rb") as handle:
            content = handle.read()
        if not content:
            raise ValueError(f"{path} is empty")
        filename = name or os.path.basename(path)
        boundary = uuid.uuid4().hex
        body = (f'--{boundary}\r\nContent-Disposition: form-data; name="lut"; '
                f'filename="{filename}"\r\nContent-Type: application/octet-stream\r\n\r\n'
                ).encode() + content + f"\r\n--{boundary}--\r\n".encode()
        reply = self.request("POST", "/v1/uploadLut", body=body,
                             content_type=f"multipart/form-data; boundary={boundary}")
        return reply.json()["saved"]

    def load_lut(self, format: str, lut_file: str) -> None:
        """Loads a table from the server's ./lut for a pseudo-colour format."""
        if not isinstance(lut_file, str) or not lut_file:
            raise ValueError(f"lut_file must be a file name, not {lut_file!r}")
        self._post("/v1/loadLut", {"format": _choice("format", format, FORMATS),
                                   "lutFile": lut_file})

    def adapt_white_balance(self, format: str, crop: Optional[CropLike] = None) -> None:
        """Measures the newest recorded image to balance a colour format."""
        self._post("/v1/adaptWhiteBalance", {
            "format": _choice("format", format, FORMATS),
            "crop": None if crop is None else Crop.of(crop).to_json()})

    # -- hardware signals ------------------------------------------------------

    def configure_hwio_1_exposure_trigger(self, on: bool, polarity: str) -> None:
        self._put("/v1/configureHWIO_1_exposureTrigger", {
            "on": _boolean("on", on), "polarity": _choice("polarity", polarity, EDGE_POLARITIES)})

    def configure_hwio_2_acquire_enable(self, on: bool, polarity: str) -> None:
        self._put("/v1/configureHWIO_2_acquireEnable", {
            "on": _boolean("on", on), "polarity": _choice("polarity", polarity, LEVEL_POLARITIES)})

    def configure_hwio_3_status_busy(self, on: bool, polarity: str, signal_type: str) -> bool:
        """Returns whether the line offers that signal (else nothing changed)."""
        return self._put("/v1/configureHWIO_3_statusBusy", {
            "on": _boolean("on", on), "polarity": _choice("polarity", polarity, LEVEL_POLARITIES),
            "signal_type": _choice("signal_type", signal_type, BUSY_SIGNAL_TYPES)}).json()["result"]

    def configure_hwio_4_status_expos(self, on: bool, polarity: str, signal_type: str,
                                      signal_timing: str = "undefined") -> bool:
        """Returns whether the line offers that signal (else nothing changed)."""
        return self._put("/v1/configureHWIO_4_statusExpos", {
            "on": _boolean("on", on), "polarity": _choice("polarity", polarity, LEVEL_POLARITIES),
            "signal_type": _choice("signal_type", signal_type, EXPOS_SIGNAL_TYPES),
            "signal_timing": _choice("signal_timing", signal_timing, SIGNAL_TIMINGS),
        }).json()["result"]

    # -- camera memory -----------------------------------------------------------

    def switch_to_cam_ram(self, segment: Optional[int] = None) -> None:
        """Reads back a segment of the camera's memory (default: the active one)."""
        if segment is not None:
            _integer("segment", segment, 1, 4)
        self._post("/v1/switchToCamRam", {"segment": segment})

    def set_cam_ram_allocation(self, percents: Sequence[int]) -> None:
        values = [_integer("percent", p, 0, 100) for p in percents]
        if not 1 <= len(values) <= 4 or sum(values) > 100:
            raise ValueError(f"1 to 4 percents, at most 100 in sum: {values}")
        self._put("/v1/setCamRamAllocation", {"percents": values})

    # -- helpers ---------------------------------------------------------------

    def snap(self, format: str = "Undefined", crop: Optional[CropLike] = None) -> Image:
        """Records one image (blocking sequence) and returns it."""
        self.record(1, "sequence")
        return self.image(0, format, crop)

    def record_images(self, count: int, progress: bool = False, poll: float = 0.2,
                      timeout: Optional[float] = None) -> int:
        """Records ``count`` images into host memory and waits until the record
        has ended, polling the count (shown as progress when asked). Returns the
        number of images recorded. Raises TimeoutError (after stopping the
        record) when ``timeout`` seconds pass first."""
        from .progress import Progress

        _number("poll", poll, 0.001)
        self.record(count, "sequence_non_blocking")
        deadline = None if timeout is None else time.monotonic() + _number("timeout", timeout, 0)
        with Progress(count, "recorded", enabled=progress) as shown:
            while True:
                recorded = self.get_recorded_image_count()
                shown.update(recorded)
                if not self.is_recording():
                    return self.get_recorded_image_count()
                if deadline is not None and time.monotonic() > deadline:
                    self.stop()
                    raise TimeoutError(f"{recorded} of {count} images after {timeout} s")
                time.sleep(poll)

    def stream(self, buffer: int = 10, format: str = "Undefined", count: Optional[int] = None,
               timeout: float = 5.0) -> Iterator[Image]:
        """Starts a ring-buffer record and yields the newest image each time a
        new one arrives (older ones are skipped when the consumer is slower).
        Stops the record when the loop ends, also by break or error."""
        _integer("buffer", buffer, 1, 0xFFFFFFFF)
        if count is not None:
            _integer("count", count, 1, 2**63)
        _number("timeout", timeout, 0.001)
        self.record(buffer, "ring_buffer")
        try:
            yielded = 0
            while count is None or yielded < count:
                self.wait_for_new_image(timeout)
                yield self.image(NEWEST_IMAGE, format)
                yielded += 1
        finally:
            self.stop()


def _plain_method(name: str, method: str, route: str, member: Optional[str],
                  returns: Optional[type], summary: str) -> Callable[[Camera], Any]:
    if method == "GET":
        def call(self: Camera) -> Any:
            value = self._get(route)
            return value if member is None else value[member]
    else:
        def call(self: Camera) -> Any:
            self._post(route)
    call.__name__ = name
    call.__qualname__ = f"Camera.{name}"
    call.__doc__ = summary
    call.__annotations__ = {"return": returns}
    return call


# The routes that only pass a camera value or action through get their methods
# from the route table's own list, generated with docs/openapi.yaml.
for _plain in PLAIN_ROUTES:
    if hasattr(Camera, _plain[0]):
        raise TypeError(f"Camera.{_plain[0]} is both written and generated")
    setattr(Camera, _plain[0], _plain_method(*_plain))
del _plain


class Reservation:
    """Heartbeats on a thread of its own while the ``with`` block runs."""

    def __init__(self, camera: Camera, period: float, reset_on_exit: bool) -> None:
        _number("period", period, 0.01)
        if period >= HEARTBEAT_TIMEOUT_S:
            raise ValueError(f"heartbeats must come more often than every "
                             f"{HEARTBEAT_TIMEOUT_S} s, not every {period} s")
        self.camera = camera
        self.period = period
        self.reset_on_exit = reset_on_exit
        self.error: Optional[BaseException] = None
        self._stop = threading.Event()
        self._thread: Optional[threading.Thread] = None

    def __enter__(self) -> Camera:
        # The first heartbeat in the caller's thread, so that an unreachable
        # camera fails here.
        self.camera.heartbeat()
        self._thread = threading.Thread(target=self._beat, name=f"heartbeat {self.camera!r}",
                                        daemon=True)
        self._thread.start()
        return self.camera

    def _beat(self) -> None:
        while not self._stop.wait(self.period):
            try:
                self.camera.heartbeat()
                self.error = None
            except (OSError, CameraServiceError) as error:
                # Kept for the exit; the next beat may still get through.
                self.error = error

    def __exit__(self, kind: Any, value: Any, traceback: Any) -> None:
        self._stop.set()
        if self._thread is not None:
            self._thread.join()
        if self.reset_on_exit:
            self.camera.set_free()
        if kind is None and self.error is not None:
            raise ConnectionError(f"heartbeats to {self.camera!r} failed") from self.error
