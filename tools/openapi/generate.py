#!/usr/bin/env python3
"""Writes docs/openapi.yaml and docs/routes.md from the one table of routes below.

    tools/openapi/generate.py          rewrites both files
    tools/openapi/generate.py --check  exits 1 when either differs from the table

A route is wired in server/route_table.cpp; a test compares that table with
the paths of docs/openapi.yaml, so a route added there fails until it is
described here too.
"""

import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

FORMATS = ["Undefined", "Mono8", "Mono16", "BGR8", "BGRA8", "BGR16", "RGB8", "RGBA8", "RGB16",
           "CompressedMono8"]
RECORD_MODES = ["sequence", "sequence_non_blocking", "ring_buffer", "fifo", "tif", "multitif",
                "qorvraw", "b16", "dicom", "multidicom", "camram_ring", "camram_segment", "hdf5",
                "ometif"]
COMPRESSIONS = ["none", "lz4", "bslz4", "zstd"]


def json_name(names):
    """A query value that is a JSON string: the name with its double quotes."""
    return {"type": "string", "enum": ['"%s"' % n for n in names]}


JSON_OBJECT_TEXT = {"type": "string", "pattern": r"^\s*\{.*\}\s*$"}
UINT = {"type": "integer", "minimum": 0, "maximum": 4294967295}

# Query parameters: name -> (schema, description).
PARAMS = {
    "index": (UINT, "Image index: 0 is the first (or oldest kept) image, 4294967295 the newest."),
    "format": (json_name(FORMATS), "Output format, a JSON string: `format=%22Mono16%22`."),
    "crop": (JSON_OBJECT_TEXT, 'Region, a JSON object of 1-based inclusive corners: '
             '`{"x0":1,"y0":1,"x1":64,"y1":32}`.'),
    "comp_params": (JSON_OBJECT_TEXT, "Compression parameters, a JSON object with dGainK, "
                    "dDarkNoise_e, dDSNU_e, dPRNU_pct, dLightSourceNoise_pct; needed for "
                    "CompressedMono8."),
    "start_index": (UINT, "First image of the batch; the batch runs to the recorder's capacity."),
    "imgCount": (UINT, "Images to record (default 1); cut to the recorder's capacity."),
    "recMode": (json_name(RECORD_MODES), 'Record mode, a JSON string (default "sequence").'),
    "compression": (json_name(COMPRESSIONS),
                    'How an "hdf5" record compresses its images, a JSON string (default "none"): '
                    '"lz4" (HDF5 filter 32004), "bslz4" (Blosc 32001, bit-shuffle + LZ4) or '
                    '"zstd" (Blosc 32001, bit-shuffle + Zstandard). Another value, or one but '
                    '"none" with another mode: 400 before anything is written. A filter plugin '
                    'the service cannot load: 503 naming the filter.'),
    "file": ({"type": "string"}, "Plain text (not JSON): the path for the file modes, or "
             "qorv_vram for the service's scratch directory."),
    "flags": ({"type": "integer", "minimum": 0, "maximum": 65535}, "Recorder flags (default 0)."),
    "timeout": ({"type": "number", "minimum": 0}, "Seconds to wait at most (default: no limit)."),
    "delay": ({"type": "boolean"}, "Poll with pauses (default true)."),
    "lutFile": ({"type": "string", "pattern": '^".*"$'},
                "Look-up table file name in ./lut, a JSON string: `lutFile=%22rainbow.lt1%22`."),
    "segment": ({"type": "integer", "minimum": 0, "maximum": 65535},
                "Camera memory segment 1 to 4 (default: the active one)."),
    "name": ({"type": "string", "pattern": '^".*"$'},
             "Feature name, a JSON string: `name=%22GainRaw%22`."),
    "kind": (json_name(["raw", "preview"]), 'What the stream sends, a JSON string: "raw" '
             '(default) the recorder\'s samples, "preview" 8-bit JPEG frames.'),
    "codec": (json_name(["none", "lz4", "zstd", "bslz4"]), 'Raw frames\' compression, a JSON '
              'string: "none" (default), "lz4" (an LZ4 frame), "zstd" (a zstd frame), "bslz4" '
              '(Blosc, bit-shuffle and LZ4).'),
    "maxWidth": ({"type": "integer", "minimum": 1, "maximum": 65535}, "Preview: the widest "
                 "width; the image is reduced by averaging blocks of n x n pixels (default "
                 "1024)."),
    "quality": ({"type": "integer", "minimum": 1, "maximum": 100},
                "Preview: the JPEG quality (default 80)."),
    "maxFps": ({"type": "number", "exclusiveMinimum": 0},
               "The highest frame rate wanted (default: as fast as the client takes them)."),
}

# Statuses: code -> (description, carries the camera error record).
STATUS = {
    400: "Missing input: a required parameter or body member is absent (empty body).",
    401: "A token is configured and the request holds no valid `Authorization: Bearer` "
         "header (`WWW-Authenticate: Bearer`): the reason.",
    403: "Refused, with the reason: a request from a page of another origin, a foreign Host, "
         "the view-only token on a route that changes state, or a record file the service "
         "will not write (outside QORV_RECORD_ROOT, a scratch directory that is a link or "
         "another user's).",
    404: "A look-up table that is not in ./lut (empty body).",
    409: "A record is running on this camera (empty body).",
    500: "Malformed input: a value that does not parse as JSON or has the wrong type "
         "(empty body).",
    413: "The request body passed 64 MiB (empty body); for a look-up table upload also: "
         "./lut would hold more than its 16 MiB quota (the reason).",
    429: "Four waits already run on this camera: refused at once (empty body).",
    431: "The request head passed 64 KiB, a header line 8 KiB or 100 header lines "
         "(empty body).",
    "400stream": "A parameter the stream refuses, or no WebSocket handshake: the reason.",
    "429stream": "Eight streams already run on this camera: the reason.",
    503: "The camera refused: its error code and the failed operation.",
    507: "A look-up table upload that would take the disk into the free-space reserve of "
         "records: the reason.",
}

# Statuses of the HTTP front end and the access checks, which any request may get.
FRONT_END = [401, 403, 413, 431]

# Headers every successful image or batch reply carries; the others depend on
# the camera and the format.
ALWAYS_SENT = {"crop", "count", "format", "rawFormat", "recorderImageNumber", "colorMode"}

IMAGE_HEADERS = ["crop", "format", "rawFormat", "recorderImageNumber", "colorMode", "metadata",
                 "timestamp", "convCtrl", "Content-Encoding"]

HEADER_TEXT = {
    "crop": 'The pixels\' region, JSON, 1-based inclusive: {"x0":1,"x1":1920,"y0":1,"y1":1200}.',
    "count": "Images in the batch.",
    "format": 'The image\'s format, a JSON string: "Mono16".',
    "rawFormat": 'The body\'s samples: "word" (16-bit little-endian) or "byte" (8-bit).',
    "recorderImageNumber": "The recorder's number of the image, from 1.",
    "colorMode": "Bayer phase of the recorded image's top-left pixel (0 RGGB, 1 GRBG, 2 GBRG, "
                 "3 BGGR), for the whole image whatever the crop; 0 on a monochrome camera.",
    "metadata": "The camera's metadata block, JSON, when attached.",
    "timestamp": "The camera's timestamp block, JSON, when attached.",
    "convCtrl": "Conversion settings of the requested format (16-bit camera, converted format).",
    "Content-Encoding": "zstd (RFC 8878) when the request's Accept-Encoding offers zstd; absent "
                        "otherwise. Decoded, the body is the raw body byte for byte; every other "
                        "header is the same.",
}


# Types of the members that bodies and replies carry.
MEMBER_TYPES = {
    "free": {"type": "boolean"}, "ticket": {"type": "string"}, "ip": {"type": "string"}, "name": {"type": "string"},
    "port": {"type": "integer"}, "serial": {"type": "integer"}, "type": {"type": "string"},
    "ok": {"const": "ok"}, "saved": {"type": "string"}, "exposure_s": {"type": "number"},
    "delay_s": {"type": "number"}, "recorded": {"type": "integer"},
    "buffSize": {"type": "integer"}, "result": {"type": "boolean"},
    "min_exposure_s": {"type": "number"}, "max_exposure_s": {"type": "number"},
    "kind": {"enum": ["mono", "color", "pseudocolor"]}, "value": {"type": "object"},
    "format": {"enum": FORMATS}, "convert": {"type": "object", "required": ["kind", "value"], "properties": {
        "kind": {"enum": ["mono", "color", "pseudocolor"]}, "value": {"type": "object"}}},
    "on": {"type": "boolean"}, "exposure_time_s": {"type": "number"},
    "delay_time_s": {"type": "number"}, "roi": {"type": "object"},
    "conversion_factor": {"type": "number"}, "binning": {"type": "object"},
    "auto_exposure": {"type": "object"}, "gain": {"type": "number"},
}


def body(*members, extra=None):
    """A JSON object whose listed members are required."""
    properties = {m: MEMBER_TYPES.get(m, {"type": "integer"}) for m in members}
    properties.update(extra or {})
    return {"type": "object", "required": list(members), "properties": properties}


def route(method, path, summary, query=(), required=(), body_schema=None, reply=None,
          statuses=(), reply_text=None, image=False, batch=False, multipart=False, ok=None,
          operation_id=None, plain_text=False):
    return dict(method=method, path=path, summary=summary, query=list(query),
                required=list(required), body=body_schema, reply=reply, statuses=list(statuses),
                reply_text=reply_text, image=image, batch=batch, multipart=multipart, ok=ok,
                operation_id=operation_id or path.rsplit("/", 1)[1], plain_text=plain_text)


OBJECT = {"type": "object"}
FEATURE_VALUE = {"type": ["number", "boolean", "string"]}
FEATURE = {"type": "object", "required": ["name", "type", "access", "value", "unit", "description"],
           "properties": {
               "name": {"type": "string"},
               "type": {"enum": ["integer", "float", "boolean", "enumeration", "string",
                                 "command"]},
               "access": {"enum": ["rw", "ro", "wo", "none"]},
               "value": {"type": ["number", "boolean", "string", "null"]},
               "min": {"type": "number"}, "max": {"type": "number"},
               "increment": {"type": "number"},
               "entries": {"type": "array", "items": {"type": "string"}},
               "unit": {"type": "string"}, "description": {"type": "string"}}}
EMPTY = None
G, P, U = "get", "post", "put"
LEVEL = {"polarity": {"enum": ["high_level", "low_level"]}}
SIGNAL = ["on", "polarity"]

# One row per route, in the server's registration order.
ROUTES = [
    route(G, "/v1/info", "This camera's discovery row.",
          reply=body("free", "ip", "name", "port", "serial", "type"),
          reply_text='`{"free":true,"ip":"0.0.0.0","name":"sim-color","port":8080,...}`'),
    route(P, "/v1/heartbeat", "Reserves the camera until 5 s pass without a heartbeat.",
          reply=body("ok"), reply_text='`{"ok":"ok"}`'),
    route(P, "/v1/setFree", "Frees the camera at once; closes and reopens it, which resets "
          "every setting.", statuses=[503]),
    route(P, "/v1/streamTicket", "A ticket for one stream request within 30 s, for a browser "
          "that cannot send the token on a WebSocket (query `ticket`).",
          reply=body("ticket", "expires_s"), reply_text='`{"ticket":"9f...","expires_s":30}`'),
    route(G, "/metrics", "Monitoring figures of this camera's server in the Prometheus text "
          "format: requests by route and status, their latency, images and bytes sent, open "
          "connections, waits, stream subscribers, the recorder's images, drops and fill, "
          "free bytes of the record root. Takes no camera lock.", plain_text=True,
          reply_text="Prometheus text"),
    route(P, "/v1/uploadLut", "Stores the multipart part `lut` in ./lut under its file name's "
          "last component, within a quota of 16 MiB for ./lut and the disk's free-space "
          "reserve.", multipart=True, reply=body("saved"), statuses=[400, 500, 507],
          reply_text='`{"saved":"rainbow.lt1"}`'),
    route(G, "/v1/getName", "Camera name.", reply={"type": "string"}, statuses=[500, 503],
          reply_text='`"sim-color"`'),
    route(G, "/v1/getRawFormat", "Sample width of the bodies.",
          reply={"enum": ["word", "byte"]}, statuses=[503], reply_text='`"word"` or `"byte"`'),
    route(G, "/v1/getSerial", "Serial number.", reply={"type": "integer"}, statuses=[503],
          reply_text="`2000001`"),
    route(G, "/v1/getInterface", "Interface name.", reply={"type": "string"}, statuses=[503],
          reply_text='`"GigE"`'),
    route(G, "/v1/isRecording", "Whether a record runs.", reply={"type": "boolean"},
          statuses=[503], reply_text="`true` or `false`"),
    route(G, "/v1/isColored", "Whether the sensor is colour (Bayer).", reply={"type": "boolean"},
          statuses=[503], reply_text="`true` or `false`"),
    route(G, "/v1/getDescription", "What the camera can do: sizes, steps, ranges.",
          reply=OBJECT, statuses=[503], reply_text="object"),
    route(U, "/v1/defaultConfiguration", "Restores the default configuration.",
          reply=OBJECT, statuses=[500, 503], reply_text="the configuration now in force"),
    route(G, "/v1/getConfiguration", "The configuration.", reply=OBJECT, statuses=[503],
          reply_text="object"),
    route(U, "/v1/setConfiguration", "Sets a whole configuration: every key required (start "
          "from getConfiguration).", body_schema=body(
              "exposure_time_s", "delay_time_s", "roi", "timestamp_mode", "pixelrate",
              "conversion_factor", "trigger_mode", "acquire_mode", "acquire_sequence_number",
              "metadata_mode", "noise_filter_mode", "pixel_format", "binning", "auto_exposure"),
          statuses=[500, 503]),
    route(G, "/v1/getExposureTime", "Exposure time.", reply=body("exposure_s"), statuses=[503],
          reply_text='`{"exposure_s":0.01}`'),
    route(U, "/v1/setExposureTime", "Sets the exposure time in seconds.",
          body_schema=body("exposure_s"), statuses=[500, 503]),
    route(G, "/v1/getDelayTime", "Delay time.", reply=body("delay_s"), statuses=[503],
          reply_text='`{"delay_s":0.0}`'),
    route(U, "/v1/setDelayTime", "Sets the delay time in seconds.", body_schema=body("delay_s"),
          statuses=[500, 503]),
    route(G, "/v1/getGain", "Analogue gain in the device's unit: a factor on the simulated "
          "cameras, Gain (or GainRaw where a device has only that) on GenICam cameras.",
          reply=body("gain"), statuses=[503], reply_text='`{"gain":2.0}`'),
    route(U, "/v1/setGain", "Sets the analogue gain; allowed while recording where the device "
          "allows it.", body_schema=body("gain"), statuses=[500, 503]),
    route(G, "/v1/getFeatures", "Every named feature of the device (on GenICam cameras every "
          "value node of the node map): name, type, access, value, range or entries, unit, "
          "description.", reply={"type": "array", "items": FEATURE}, statuses=[503],
          reply_text='`[{"name":"GainRaw","type":"integer","access":"rw","value":0,...}]`'),
    route(G, "/v1/getFeature", "One named feature.", query=["name"], required=["name"],
          reply=FEATURE, statuses=[400, 500, 503],
          reply_text='`{"name":"GainRaw","type":"integer","access":"rw","value":0,"min":0,...}`'),
    route(U, "/v1/setFeature", "Writes one named feature with the device's checks (bounds, "
          "entries, access mode now); a command runs for any value.",
          body_schema=body("name", "value", extra={"value": FEATURE_VALUE}),
          statuses=[400, 500, 503]),
    route(P, "/v1/record", "Starts a record; the sequence mode answers when it has ended.",
          query=["imgCount", "recMode", "file", "flags", "compression"],
          statuses=[400, 403, 409, 500, 503]),
    route(P, "/v1/stop", "Stops the record.", statuses=[503]),
    route(P, "/v1/waitForFirstImage", "Waits until the record holds an image; 503 on timeout.",
          query=["timeout", "delay"], statuses=[429, 500, 503]),
    route(P, "/v1/waitForNewImage", "Waits for an image newer than the one fetched last, or "
          "the record's end; 503 on timeout.", query=["timeout", "delay"], statuses=[429, 500, 503]),
    route(G, "/v1/getRecordedImageCount", "Images recorded.", reply=body("recorded"),
          statuses=[503], reply_text='`{"recorded":10}`'),
    route(G, "/v1/getRecorderBufferSize", "Images the current record holds at most.",
          reply=body("buffSize"), statuses=[503], reply_text='`{"buffSize":10}`'),
    route(G, "/v1/getStatistics", "Frames of the current or last record: stored whole, "
          "arrived incomplete, never arrived (gaps in the device's frame ids), both together, "
          "and packets the camera resent; zeros before any record.",
          reply=body("completed", "incomplete", "missing", "lost", "resent_packets"),
          statuses=[503],
          reply_text='`{"completed":250,"incomplete":2,"missing":0,"lost":2,"resent_packets":0}`'),
    route(P, "/v1/trigger", "Triggers one exposure of a running record.", statuses=[503]),
    route(P, "/v1/autoExposureOn", "Switches auto exposure on.", statuses=[503]),
    route(P, "/v1/autoExposureOff", "Switches auto exposure off.", statuses=[503]),
    route(U, "/v1/configureAutoExposure", "Region and limits of auto exposure.",
          body_schema=body("region", "min_exposure_s", "max_exposure_s", extra={
              "region": {"enum": ["balanced", "center_based", "corner_based", "full"]}}),
          statuses=[500, 503]),
    route(G, "/v1/getConvertControl", "Conversion settings of a format.", query=["format"],
          required=["format"], reply=body("kind", "value"), statuses=[400, 500, 503],
          reply_text='`{"kind":"color","value":{...}}`'),
    route(U, "/v1/setConvertControl", "Sets a format's conversion settings.",
          body_schema=body("format", "convert"), statuses=[400, 404, 500, 503]),
    route(U, "/v1/configureHWIO_1_exposureTrigger", "Exposure trigger input line.",
          body_schema=body("on", "polarity", extra={
              "polarity": {"enum": ["rising_edge", "falling_edge"]}}),
          statuses=[400, 500, 503]),
    route(U, "/v1/configureHWIO_2_acquireEnable", "Acquire enable input line.",
          body_schema=body(*SIGNAL, extra=LEVEL), statuses=[400, 500, 503]),
    route(U, "/v1/configureHWIO_3_statusBusy", "Busy status output line; whether the line "
          "offers that signal.", body_schema=body(*SIGNAL, "signal_type", extra=dict(
              LEVEL, signal_type={"enum": ["status_busy", "status_line", "status_armed"]})),
          reply=body("result"), statuses=[400, 500, 503], reply_text='`{"result":true}`'),
    route(U, "/v1/configureHWIO_4_statusExpos", "Exposure status output line; whether the "
          "line offers that signal.", body_schema=body(
              *SIGNAL, "signal_type", "signal_timing", extra=dict(
                  LEVEL, signal_type={"enum": ["status_expos", "status_line", "status_armed"]},
                  signal_timing={"enum": ["undefined", "first_line", "global", "last_line",
                                          "all_lines"]})),
          reply=body("result"), statuses=[400, 500, 503], reply_text='`{"result":true}`'),
    route(P, "/v1/loadLut", "Loads a look-up table from ./lut (monochrome cameras).",
          query=["format", "lutFile"], required=["format", "lutFile"],
          statuses=[400, 404, 500, 503]),
    route(P, "/v1/adaptWhiteBalance", "White balance from the newest recorded image; 400 "
          "before any record.", query=["format", "crop"], required=["format"],
          statuses=[400, 500, 503]),
    route(G, "/v1/image", "One recorded image: the raw samples of the crop.",
          query=["index", "format", "crop", "comp_params"], required=["index", "format"],
          image=True, statuses=[400, 500, 503]),
    route(G, "/v1/images", "Fetches a batch into the server (one per camera, replaced by the "
          "next).", query=["start_index", "format", "crop", "comp_params"],
          required=["start_index", "format"], batch=True, statuses=[400, 500, 503]),
    route(G, "/v1/getImageFromImages", "One image of the batch, with the batch's crop and "
          "format.", query=["index", "crop", "format"], required=["index", "crop", "format"],
          image=True, statuses=[400, 500]),
    route(G, "/v1/imageAverage", "The average of the recorded images.",
          query=["format", "crop"], required=["format"], image=True, statuses=[400, 500, 503]),
    route(G, "/v1/stream", "A WebSocket of the newest frames of a running record (protocol "
          "below the table).", query=["kind", "codec", "crop", "maxWidth", "quality", "maxFps"],
          ok={"101": {"description": "Switching Protocols: the WebSocket (RFC 6455) opens; "
                                     "frames follow as binary messages."}},
          reply_text="WebSocket", statuses=["400stream", "429stream"], operation_id="frames"),
    route(G, "/v1/preview.mjpeg", "The preview as JPEG parts of one reply, for browsers, "
          "ffmpeg and OpenCV.", query=["maxWidth", "quality", "maxFps"],
          ok={"200": {"description": "JPEG parts (boundary \"frame\") while the reply lasts.",
                      "content": {"multipart/x-mixed-replace": {"schema": {"type": "string"}}}}},
          reply_text="multipart JPEG", statuses=["400stream", "429stream"],
          operation_id="previewMjpeg"),
    route(G, "/v1/hasRam", "Whether the camera has its own memory.", reply={"type": "boolean"},
          statuses=[503], reply_text="`true` or `false`"),
    route(P, "/v1/switchToCamRam", "Reads back a segment of the camera's memory.",
          query=["segment"], statuses=[500, 503]),
    route(G, "/v1/getCamRamSegment", "Active segment.", reply={"type": "integer"},
          statuses=[503], reply_text="`1`"),
    route(G, "/v1/getCamRamMaxImages", "Images the active segment holds at most.",
          reply={"type": "integer"}, statuses=[503], reply_text="a number"),
    route(G, "/v1/getCamRamNumImages", "Images in the active segment.",
          reply={"type": "integer"}, statuses=[503], reply_text="a number"),
    route(U, "/v1/setCamRamAllocation", "Percent of the memory per segment: up to 4, at most "
          "100 in sum.", body_schema=body("percents", extra={
              "percents": {"type": "array", "items": {"type": "number"}}}),
          statuses=[400, 500, 503]),
    route(G, "/v1/getCamRamAllocation", "Percent of the memory per segment.",
          reply={"type": "array", "items": {"type": "integer"}}, statuses=[500, 503],
          reply_text="`[100,0,0,0]`"),
    route(G, "/v1/getSensorInfo", "The sensor's information structure.", reply=OBJECT,
          statuses=[503], reply_text="object"),
    route(G, "/v1/getQORVDescription", "The camera library's description structure.",
          reply=OBJECT, statuses=[503], reply_text="object"),
]


def operation(r):
    op = {"operationId": r["operation_id"], "summary": r["summary"]}
    if r["query"]:
        op["parameters"] = [
            {"name": n, "in": "query", "required": n in r["required"], "schema": PARAMS[n][0],
             "description": PARAMS[n][1]} for n in r["query"]]
    if r["body"] is not None:
        op["requestBody"] = {"required": True, "content": {
            "application/json": {"schema": r["body"]}}}
    if r["multipart"]:
        op["requestBody"] = {"required": True, "content": {"multipart/form-data": {"schema": {
            "type": "object", "properties": {"lut": {"type": "string",
                                                     "contentMediaType":
                                                         "application/octet-stream"}}}}}}
    if r["ok"] is not None:
        ok = None
    elif r["image"]:
        ok = {"description": "The raw samples of the crop (or the compressed stream of "
                             "CompressedMono8), whatever the format.",
              "headers": {h: {"$ref": "#/components/headers/" + h} for h in IMAGE_HEADERS},
              "content": {"application/octet-stream": {"schema": {
                  "type": "string", "contentMediaType": "application/octet-stream"}}}}
    elif r["batch"]:
        ok = {"description": "The batch is kept on the server; empty body.",
              "headers": {h: {"$ref": "#/components/headers/" + h} for h in ("count", "crop")}}
    elif r["plain_text"]:
        ok = {"description": "Prometheus text exposition format 0.0.4.", "content": {
            "text/plain": {"schema": {"type": "string"}}}}
    elif r["reply"] is not None:
        ok = {"description": "Success.", "content": {"application/json": {
            "schema": r["reply"]}}}
    else:
        ok = {"description": "Done; empty body."}
    responses = dict(r["ok"]) if r["ok"] is not None else {"200": ok}
    for status in sorted(set(r["statuses"] + FRONT_END), key=str):
        responses[str(status)[:3]] = {"$ref": "#/components/responses/Status%s" % status}
    op["responses"] = responses
    return op


def document():
    paths = {}
    for r in ROUTES:
        paths.setdefault(r["path"], {})[r["method"]] = operation(r)
    responses = {}
    for status, text in STATUS.items():
        responses["Status%s" % status] = {"description": text}
    responses["Status503"]["content"] = {"application/json": {"schema": {
        "$ref": "#/components/schemas/CameraError"}}}
    for refusal in ("Status401", "Status403", "Status507"):
        responses[refusal]["content"] = {"application/json": {"schema": {
            "type": "object", "required": ["error"],
            "properties": {"error": {"type": "string"}}}}}
    for refusal in ("Status400stream", "Status429stream"):
        responses[refusal]["content"] = {"application/json": {"schema": {
            "type": "object", "required": ["reason"],
            "properties": {"reason": {"type": "string"}}}}}
    headers = {name: {"description": text, "required": name in ALWAYS_SENT,
                      "schema": {"type": "string"}} for name, text in HEADER_TEXT.items()}
    return {
        "openapi": "3.1.0",
        "info": {
            "title": "Camera service",
            "version": "1.0.0",
            "license": {"name": "Proprietary", "identifier": "LicenseRef-Proprietary"},
            "description": (
                "One HTTP server per camera, on port 8080 + i in the order the cameras were "
                "found. Query values are JSON texts: a number plainly, a boolean as true/false, "
                "an enumeration name with its double quotes (format=%22Mono16%22), a record as a "
                "JSON object; only record's file is plain text. Bodies are JSON; members a "
                "route does not use are ignored. Another path, method or case answers 404 "
                "with an empty body. The HTTP front end answers 400 to a POST without a "
                "Content-Length (curl needs -d '')."),
        },
        "servers": [{"url": "http://localhost:8080"}],
        "paths": paths,
        "components": {
            "schemas": {"CameraError": {
                "type": "object", "required": ["code", "where"],
                "properties": {
                    "code": {"type": "integer", "description": "The camera's 32-bit error code "
                             "as a signed integer; -1 when none was recorded."},
                    "where": {"type": "string", "description": "The operation that failed, or "
                              "\"Unknown Error!\"."}}}},
            "responses": responses,
            "headers": headers,
        },
    }


def yaml(value, indent=0):
    """Block YAML of dicts and lists; scalars as JSON (which YAML reads as is)."""
    pad = "  " * indent
    lines = []
    if isinstance(value, dict):
        for key, item in value.items():
            name = key if key.replace("_", "").replace("/", "").replace("$", "").replace(
                ".", "").isalnum() \
                and not key[0].isdigit() else json.dumps(key)
            if isinstance(item, (dict, list)) and item:
                lines.append(f"{pad}{name}:")
                lines.extend(yaml(item, indent + 1))
            else:
                lines.append(f"{pad}{name}: {json.dumps(item)}")
    else:
        for item in value:
            if isinstance(item, dict) and item:
                inner = yaml(item, indent + 1)
                lines.append(f"{pad}- {inner[0].lstrip()}")
                lines.extend(inner[1:])
            else:
                lines.append(f"{pad}- {json.dumps(item)}")
    return lines


def openapi_text():
    header = ["# Generated by tools/openapi/generate.py from its route table: edit there."]
    return "\n".join(header + yaml(document())) + "\n"


STREAM_PROTOCOL = """## The frame stream (`/v1/stream`, WebSocket)

The request is a WebSocket handshake (RFC 6455) on the camera's own port,
checked like any request first: a parameter the stream refuses (unknown kind
or codec, a crop outside the image, maxWidth 0, maxFps 0 or less, a value
that is not JSON) is 400 with `{"reason": "..."}`, a ninth stream of the
camera 429 with its reason, both before the upgrade. A stream neither starts
nor stops a record.

While a record runs, the stream sends the newest recorded image whenever
there is one newer than the last it sent. A subscriber slower than the camera
skips images: the service holds at most one frame for it (the one being
written) and never slows the record, another subscriber or the other routes.
With no record running nothing is sent until one runs.

Each frame is one binary message: a 4-byte little-endian length N, N bytes of
UTF-8 JSON (the header), then the payload.

| Header member | Meaning |
|---|---|
| `recorderImageNumber` | The recorder's number of the image, from 1. |
| `width`, `height` | The payload's pixels (of a preview: after the reduction). |
| `format` | Raw: `"Mono16"` (16-bit little-endian samples, as the `/v1/image` body) or `"Mono8"`; preview: `"Mono8"` or `"BGR8"` (a colour camera, demosaiced with its conversion settings). |
| `codec` | `"none"`, `"lz4"` (one LZ4 frame, as the `lz4` tool writes), `"zstd"` (one zstd frame), `"bslz4"` (Blosc: bit-shuffle and LZ4, with the sample width as type size); `"jpeg"` for a preview. |
| `crop` | The image's region, 1-based inclusive: `{"x0":1,"y0":1,"x1":2048,"y1":2048}` (the full frame for a preview). |
| `colorMode` | Raw: the Bayer phase (0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR) of the crop's top-left pixel; 0 on a monochrome camera. |
| `step` | Preview: image pixels per preview pixel (blocks of step x step averaged). |
| `flipVertical` | Preview: whether the camera's conversion settings turned the picture upside down (its `flip_vertical`), as `/v1/image` conversions do. |
| `dropped` | Recorded images this subscriber skipped since its previous frame (the gap in `recorderImageNumber`; for the first frame, since it subscribed; after a new record started, its images before this one). |
| `timestamp`, `metadata` | The camera's blocks, when the record attaches them (as the image headers). |

A text message `{"error": "...", "code": n}` then a close frame (1011) end
the stream when the record fails, the camera is set free (`/v1/setFree`) or
closed, or a frame cannot be made (a FIFO record is not streamed: reading it
would take its images away). When the service stops, every stream gets a close
frame (1001, going away). The service closes a client that does not take a
frame within 5 s, that sends nothing (not even the answer to a ping) for 5 s,
whose handshake takes over 5 s, or that breaks the protocol.

`/v1/preview.mjpeg` sends the same preview frames (its parameters as for a
preview) as the parts of one `multipart/x-mixed-replace` reply; it ends
without a message where a stream sends one.
"""


def routes_text():
    lines = ["# Route reference", "",
             "Generated by tools/openapi/generate.py, like [openapi.yaml](openapi.yaml) (the "
             "machine-readable form, with every status and header). Query values are JSON "
             "texts (`format=%22Mono16%22`, `index=3`); `file` of `/v1/record` is plain "
             "text. PUT routes take a JSON body. Statuses besides 200: 400 missing input, "
             "401 no valid token (when one is configured), 404 table not in ./lut, 409 a record runs, 413 body above 64 MiB, 429 four waits "
             "already run, 431 request head too large, 500 malformed input (all with an "
             "empty body), 403 a foreign origin or host, the view-only token on a change, or a "
             "record file refused, 413/507 a table upload beyond its quota or the disk's "
             "reserve (`{\"error\":...}`), 503 the camera "
             "refused (`{\"code\":...,\"where\":...}`).", "",
             "| Method | Route | Input | Reply | Other statuses | What it does |",
             "|---|---|---|---|---|---|"]
    for r in ROUTES:
        inputs = []
        for n in r["query"]:
            inputs.append(f"`{n}`" + ("" if n in r["required"] else " (optional)"))
        if r["body"] is not None:
            inputs.append("body " + ", ".join(f"`{m}`" for m in r["body"]["required"]))
        if r["multipart"]:
            inputs.append("multipart part `lut`")
        if r["image"]:
            reply = "raw samples; headers " + ", ".join(f'"{h}"' for h in IMAGE_HEADERS)
        elif r["batch"]:
            reply = 'headers "count", "crop"'
        else:
            reply = r["reply_text"] or "empty"
        statuses = ", ".join(str(s)[:3] for s in sorted(r["statuses"], key=str))
        lines.append(f"| {r['method'].upper()} | `{r['path']}` | {'; '.join(inputs)} | {reply} "
                     f"| {statuses} | {r['summary']} |")
    lines += ["", "Image headers:", ""]
    lines += [f'- "{h}": {HEADER_TEXT[h]}' for h in IMAGE_HEADERS]
    lines += ["", STREAM_PROTOCOL]
    return "\n".join(lines) + "\n"


def main():
    outputs = {os.path.join(ROOT, "docs", "openapi.yaml"): openapi_text(),
               os.path.join(ROOT, "docs", "routes.md"): routes_text()}
    check = sys.argv[1:] == ["--check"]
    stale = []
    for path, text in outputs.items():
        current = open(path).read() if os.path.exists(path) else None
        if current != text:
            stale.append(path)
            if not check:
                with open(path, "w") as handle:
                    handle.write(text)
    if check and stale:
        print("out of date (run tools/openapi/generate.py): " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
