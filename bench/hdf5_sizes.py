#!/usr/bin/env python3
"""Bytes per frame of the HDF5 record's compressions beside the usual tools,
on the same frames: records COUNT frames of the camera at 127.0.0.1:PORT
(as it is set) as an uncompressed "hdf5" record into DIRECTORY, reads them
back with h5py, and compresses those frames with `lz4 -1`, `zstd -1` (each
frame alone) and with h5py + hdf5plugin's Blosc bit-shuffle + LZ4 (one chunk
per frame), then records the same count with each of the service's
compressions. Prints "NONE LZ4 BSLZ4 ZSTD CLI_LZ4 CLI_ZSTD H5PY_BSLZ4" in
bytes per frame (chunk bytes, as HDF5 stores them); exits with an error when
a step fails. Frames differ between records (sensor noise), so the figures
are compared as means over COUNT frames.

    hdf5_sizes.py PORT COUNT DIRECTORY"""

import http.client
import os
import shutil
import subprocess
import sys
import time
import urllib.parse

import h5py
import hdf5plugin

DATA = "entry/instrument/detector/data"


def record(port, count, path, compression):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)

    def call(method, route):
        connection.request(method, route, body="" if method == "POST" else None)
        reply = connection.getresponse()
        body = reply.read()
        if reply.status != 200:
            sys.exit(f"{method} {route}: {reply.status} {body[:200]!r}")
        return body

    call("POST", f"/v1/record?imgCount={count}&recMode=%22hdf5%22&compression=%22{compression}%22"
         f"&file={urllib.parse.quote(path)}")
    while call("GET", "/v1/isRecording").strip() != b"false":
        time.sleep(0.05)  # the record's own pace; a busier poll would take its core
    connection.close()


def chunk_bytes(path):
    with h5py.File(path, "r") as f:
        data = f[DATA]
        return data.id.get_storage_size() / data.shape[0]


def tool_bytes(frames, command):
    total = 0
    for frame in frames:
        run = subprocess.run(command, input=frame.tobytes(), capture_output=True, check=True)
        total += len(run.stdout)
    return total / len(frames)


def main():
    port, count, directory = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    sizes = {}
    for compression in ("none", "lz4", "bslz4", "zstd"):
        path = os.path.join(directory, f"{compression}.h5")
        record(port, count, path, compression)
        sizes[compression] = chunk_bytes(path)
    with h5py.File(os.path.join(directory, "none.h5"), "r") as f:
        frames = [f[DATA][i] for i in range(f[DATA].shape[0])]
    reference = os.path.join(directory, "h5py.h5")
    with h5py.File(reference, "w") as f:
        f.create_dataset("data", data=frames, chunks=(1,) + frames[0].shape,
                         **hdf5plugin.Blosc(cname="lz4", clevel=5, shuffle=hdf5plugin.Blosc.BITSHUFFLE))
    with h5py.File(reference, "r") as f:
        blosc = f["data"].id.get_storage_size() / len(frames)
    print(" ".join(f"{v:.0f}" for v in (sizes["none"], sizes["lz4"], sizes["bslz4"], sizes["zstd"],
                                       tool_bytes(frames, ["lz4", "-1", "-c"]),
                                       tool_bytes(frames, ["zstd", "-1", "-c"]), blosc)))
    shutil.rmtree(directory)


if __name__ == "__main__":
    main()
