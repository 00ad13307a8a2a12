#!/usr/bin/env python3
"""Frame rate of a sequence record into memory on the camera at
127.0.0.1:PORT, beside the rate of its simulated sensor. Sets the camera's
fastest settings (shortest exposure, highest pixel rate, no delay), records
COUNT frames and times them from the first frame to the last, polling the
recorded count over one kept-alive connection. The sensor's rate is 1 /
(delay + exposure + pixels / pixel rate). Prints "FRAMES_PER_S SENSOR_FRAMES_PER_S";
exits with an error when a request fails or the record stalls.

    record_rate.py PORT COUNT"""

import http.client
import json
import sys
import time

STALL_S = 60


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=STALL_S)

    def call(method, path, body=None):
        connection.request(method, path, body=body,
                     headers={"Content-Type": "application/json"} if body else {})
        reply = connection.getresponse()
        data = reply.read()
        if reply.status != 200:
            sys.exit(f"{method} {path}: {reply.status} {data[:200]!r}")
        return json.loads(data) if data else None

    description = call("GET", "/v1/getDescription")
    configuration = call("GET", "/v1/getConfiguration")
    configuration["exposure_time_s"] = description["min_exposure_time_s"]
    configuration["delay_time_s"] = 0.0
    configuration["pixelrate"] = max(description["pixelrate_vec"])
    call("PUT", "/v1/setConfiguration", json.dumps(configuration))
    configuration = call("GET", "/v1/getConfiguration")
    roi = configuration["roi"]
    pixels = (roi["x1"] - roi["x0"] + 1) * (roi["y1"] - roi["y0"] + 1)
    period = (configuration["delay_time_s"] + configuration["exposure_time_s"] +
              pixels / configuration["pixelrate"])

    connection.request("POST", f"/v1/record?imgCount={count}&recMode=%22sequence_non_blocking%22",
                 body="")
    reply = connection.getresponse()
    reply.read()
    if reply.status != 200:
        sys.exit(f"record: {reply.status}")
    first = last = None
    deadline = time.monotonic() + STALL_S
    while time.monotonic() < deadline:
        recorded = call("GET", "/v1/getRecordedImageCount")["recorded"]
        now = time.monotonic()
        if recorded >= 1 and first is None:
            first = now
        if recorded >= count:
            last = now
            break
    if first is None or last is None or last <= first:
        sys.exit(f"the record of {count} frames stalled (first frame seen: {first is not None})")
    print(f"{(count - 1) / (last - first):.2f} {1 / period:.2f}")


if __name__ == "__main__":
    main()
