#!/usr/bin/env python3
"""Frame rate of a sequence record into memory on the camera at
127.0.0.1:PORT, beside the rate of its simulated sensor. Sets the camera's
fastest settings (shortest exposure, highest pixel rate, no delay), records
COUNT frames and times them from the first frame to the last, polling the
recorded count every 2 ms over one kept-alive connection. The sensor's rate is 1 /
(delay + exposure + pixels / pixel rate). Prints "FRAMES_PER_S SENSOR_FRAMES_PER_S";
exits with an error when a request fails or the record stalls.

With a file record mode (tif, multitif, qorvraw, b16, dicom, multidicom,
hdf5, or hdf5-lz4, hdf5-bslz4, hdf5-zstd for an HDF5 record so compressed) and
a directory, the record (of a camera with 16-bit pixels) writes its files
there instead, and beside the sensor's rate in bytes comes dd writing the
same bytes (COUNT frames, in frame-sized blocks) into a new file of that
directory, in the page cache like the record's files (each after a sync, so
that neither competes with the writeback of the files before it): prints
"RECORD_MB_PER_S DD_MB_PER_S SENSOR_MB_PER_S" (pixel bytes per second, MB =
10^6 bytes) and removes the files.

With QORV_BENCH_SCRAPE_HZ=N, a thread of its own scrapes the camera's
/metrics N times a second over another connection while the record runs (a
failed scrape fails the run), as a monitoring system would, only faster.

    record_rate.py PORT COUNT [MODE DIRECTORY]"""

import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import urllib.parse

STALL_S = 60
POLL_S = 0.002


def dd_rate(directory, block_bytes, count):
    """MB/s of dd writing COUNT blocks into a new file of DIRECTORY."""
    target = os.path.join(directory, "dd.bin")
    run = subprocess.run(["dd", "if=/dev/zero", f"of={target}", f"bs={block_bytes}",
                          f"count={count}"], capture_output=True, text=True)
    os.remove(target)
    found = re.search(r"^(\d+) bytes .* copied, ([\d.]+) s", run.stderr, re.M)
    if run.returncode != 0 or not found or int(found.group(1)) != block_bytes * count:
        sys.exit(f"dd failed: {run.stderr}")
    return int(found.group(1)) / float(found.group(2)) / 1e6


class Scraper:
    """GET /metrics HZ times a second until stopped; counts the scrapes."""

    def __init__(self, port, hz):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=STALL_S)
        self.period, self.count, self.error = 1 / hz, 0, None
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stopping.wait(self.period):
            self.connection.request("GET", "/metrics")
            reply = self.connection.getresponse()
            text = reply.read()
            if reply.status != 200 or b"qorv_record_images " not in text:
                self.error = f"/metrics: {reply.status}"
                return
            self.count += 1

    def stop(self):
        self.stopping.set()
        self.thread.join()
        if self.error or self.count == 0:
            sys.exit(self.error or "no scrape during the record")


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    mode = sys.argv[3] if len(sys.argv) > 3 else "sequence_non_blocking"
    directory = sys.argv[4] if len(sys.argv) > 4 else None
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

    mode, _, compression = mode.partition("-")
    record = f"/v1/record?imgCount={count}&recMode=%22{mode}%22"
    if compression:
        record += f"&compression=%22{compression}%22"
    if directory:
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        # The writeback of earlier runs' files would take the cores from this one.
        os.sync()
        record += "&file=" + urllib.parse.quote(os.path.join(directory, "image"))
    scrape_hz = float(os.environ.get("QORV_BENCH_SCRAPE_HZ", "0"))
    scraper = Scraper(port, scrape_hz) if scrape_hz > 0 else None
    connection.request("POST", record, body="")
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
        # Polling without a pause would take a core from the recorder on a
        # small machine; 2 ms is little beside the 40 frame periods timed.
        time.sleep(POLL_S)
    if scraper:
        scraper.stop()
    if first is None or last is None or last <= first:
        sys.exit(f"the record of {count} frames stalled (first frame seen: {first is not None})")
    frames_per_s = (count - 1) / (last - first)
    if not directory:
        print(f"{frames_per_s:.2f} {1 / period:.2f}")
        return
    frame_bytes = pixels * 2
    shutil.rmtree(directory)
    os.makedirs(directory)
    os.sync()
    print(f"{frames_per_s * frame_bytes / 1e6:.1f} {dd_rate(directory, frame_bytes, count):.1f} "
          f"{frame_bytes / period / 1e6:.1f}")
    shutil.rmtree(directory)


if __name__ == "__main__":
    main()
