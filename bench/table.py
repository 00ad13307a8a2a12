#!/usr/bin/env python3
"""Turns the figures bench/run.sh collected ("key value..." lines, several
lines per key when the run had several rounds) into its one Markdown table.
Each figure is the median of its rounds; each ratio compares the service with
its anchor measured in the same run. A figure missing from the results makes
its row fail ("**no**"): bench/run.sh stops on a failed run, so a missing
figure means a row that was never measured."""

import statistics
import sys
from collections import defaultdict


# Rows that further benchmarks plug in: (key recorded by bench/run.sh's
# `measure`, row number, what it measures, unit, higher is better, limit).
# A key recorded with two numbers compares the first (service) with the second
# (anchor) against `limit` as a ratio; with one number the number itself is
# held against `limit`.
EXTRA_ROWS = (
    ("small.token", 2, "/v1/getSerial with an access token configured and sent, 1 connection, "
     "vs bare route (20 B JSON)", "req/s", True, 0.8),
    # The raw frame stream: recorded images delivered to one subscriber.
    ("stream.none", 15, "raw stream, codec none: share of recorded frames delivered", "", True,
     0.99),
    ("stream.lz4", 15, "raw stream, codec lz4: share of recorded frames delivered", "", True,
     0.99),
    # Bytes of a frame: the tool's (service column) over the stream's (anchor).
    ("stream.lz4_bytes", 16, "frame bytes, `lz4 -1` tool vs stream lz4", "B", True, 1.0),
    ("stream.zstd_bytes", 16, "frame bytes, `zstd -1` tool vs stream zstd", "B", True, 1.0),
)


def load(path):
    figures = defaultdict(list)
    for line in open(path):
        parts = line.split()
        if len(parts) >= 2:
            figures[parts[0]].append([float(v) for v in parts[1:]])
    return figures


def median(figures, key, column=0):
    values = [v[column] for v in figures.get(key, []) if len(v) > column]
    return statistics.median(values) if values else None


def fmt(value, digits=1):
    return "n/a" if value is None else f"{value:,.{digits}f}"


def main():
    figures = load(sys.argv[1])
    rows = []

    def add(number, what, service, anchor, ratio, target, met):
        verdict = "n/a" if met is None else ("yes" if met else "**no**")
        rows.append((number, what, service, anchor, ratio, target, verdict))

    def compare(number, what, service, anchor, unit, higher_better, limit, digits=1):
        ratio = service / anchor if service and anchor else None
        if ratio is None:
            met = False
        else:
            met = ratio >= limit if higher_better else ratio <= limit
        target = f"≥ {round(limit, 2)}" if higher_better else f"≤ {round(limit, 2)}"
        add(number, what, f"{fmt(service, digits)} {unit}", f"{fmt(anchor, digits)} {unit}",
            fmt(ratio, 2), target, met)

    # Judged on throughput and on the server's CPU time per frame. nginx is a
    # reference without a target: it sends a file with sendfile, which no
    # image produced in the process can use.
    for clients in (1, 8):
        mib = median(figures, f"image.{clients}.service")
        fps = median(figures, f"image.{clients}.service", 1)
        cpu = median(figures, f"image.{clients}.service", 2)
        label = "1 client" if clients == 1 else f"{clients} clients"
        for anchor, name, judged in (("bare", "bare cpp-httplib", True), ("nginx", "nginx", False)):
            a_mib = median(figures, f"image.{clients}.{anchor}")
            a_cpu = median(figures, f"image.{clients}.{anchor}", 2)
            ratio = mib / a_mib if mib and a_mib else None
            cpu_ratio = cpu / a_cpu if cpu and a_cpu else None
            met = None
            if judged:
                met = ratio is not None and cpu_ratio is not None and ratio >= 1.0 \
                    and cpu_ratio <= 1.0
            add(1, f"Mono16 2048x2048 via /v1/image, {label}, vs {name}: throughput; "
                "server CPU per frame",
                f"{fmt(mib)} MiB/s ({fmt(fps)} frames/s); {fmt(cpu, 2)} ms",
                f"{fmt(a_mib)} MiB/s; {fmt(a_cpu, 2)} ms", f"{fmt(ratio, 2)}; {fmt(cpu_ratio, 2)}",
                "≥ 1.0; ≤ 1.0" if judged else "reference", met)

    bare = median(figures, "small.bare")
    compare(2, "/v1/getSerial, 1 connection, vs bare route (20 B JSON)",
            median(figures, "small.serial.service"), bare, "req/s", True, 0.8, 0)
    compare(2, "/v1/getExposureTime, 1 connection, vs bare route (20 B JSON)",
            median(figures, "small.exposure.service"), bare, "req/s", True, 0.8, 0)
    p50 = median(figures, "small.under_load")
    p99 = median(figures, "small.under_load", 1)
    add(2, "/v1/getSerial while 8 clients fetch full frames: median; 99th percentile",
        f"{fmt(p50, 2)} ms; {fmt(p99, 2)} ms", "—", "—", "p99 < 5 ms",
        p99 is not None and p99 < 5)

    # Judged like for like: our pipeline scales to 8 bits before it
    # demosaics, so the Bayer cases are judged against OpenCV doing the same
    # (convertTo, then cvtColor on 8 bits); OpenCV demosaicing at 16 bits is
    # more work and shown for reference only.
    conversions = (
        ("mono8_range", "opencv", "Mono16→Mono8, display range, vs convertTo", True),
        ("mono8_auto", "opencv", "Mono16→Mono8, auto range, vs minMaxLoc + convertTo", True),
        ("bgr8", "opencv_scale_first", "Bayer→BGR8 vs convertTo + cvtColor (8-bit demosaic)",
         True),
        ("bgr8", "opencv", "Bayer→BGR8 vs cvtColor (16-bit demosaic) + convertTo", False),
        ("bgr8_matrix", "opencv_scale_first",
         "Bayer→BGR8 with the colour camera's matrix vs convertTo + cvtColor + transform", True),
        ("bgr8_defaults", "opencv_scale_first",
         "Bayer→BGR8 with the colour camera's default settings (auto range, matrix, "
         "sharpening, flip) vs minMaxLoc + convertTo + cvtColor + transform + filter2D + flip",
         True),
        ("bgra8", "opencv_scale_first", "Bayer→BGRA8 vs convertTo + cvtColor (8-bit demosaic)",
         True),
        ("bgra8", "opencv", "Bayer→BGRA8 vs cvtColor (16-bit demosaic) + convertTo", False),
        ("pseudo8", "opencv", "Pseudo colour (LUT) vs convertTo + applyColorMap", True),
    )
    for case, reference, what, judged in conversions:
        service = median(figures, f"conv/{case}/qorv")
        anchor = median(figures, f"conv/{case}/{reference}")
        if judged:
            compare(3, what + " (1 thread)", service, anchor, "ms", False, 1.0, 2)
        else:
            ratio = service / anchor if service and anchor else None
            add(3, what + " (1 thread)", f"{fmt(service, 2)} ms", f"{fmt(anchor, 2)} ms",
                fmt(ratio, 2), "reference", None)

    compare(4, "Discovery round trip, 2 cameras, vs minimal UDP JSON responder",
            median(figures, "discovery.service"), median(figures, "discovery.anchor"), "µs",
            False, 1.5)

    shutdown = median(figures, "shutdown.median")
    worst = median(figures, "shutdown.max")
    add(5, "Shutdown, SIGINT to exit, 4 cameras (median of 5; worst)",
        f"{fmt(shutdown, 0)} ms; {fmt(worst, 0)} ms", "—", "—", "< 300 ms",
        None if worst is None else worst < 300)

    peak = median(figures, "memory.peak_kib")
    before = median(figures, "memory.before_kib")
    add(6, "Peak RSS while 1 client fetches full frames (RSS before fetching)",
        f"{fmt(peak and peak / 1024)} MiB ({fmt(before and before / 1024)} MiB)", "—", "—",
        "—", None)
    copied = median(figures, "memory.copied_per_byte")
    zeroed = median(figures, "memory.zeroed_per_byte")
    add(6, "Bytes copied per image byte, recorder to socket (zero-filled)",
        f"{fmt(copied, 2)} ({fmt(zeroed, 2)})", "—", "—", "≤ 1", None if copied is None
        else copied <= 1.0 + 1e-3)

    batch = median(figures, "batch.images")
    copy = median(figures, "batch.copy")
    compare(7, "/v1/images, 10 full Mono16 frames into the server's list, vs copying them once",
            batch, copy, "ms", False, 3.0)
    average = median(figures, "batch.average")
    single = median(figures, "batch.single")
    own = average - single if average is not None and single is not None else None
    limit = 2 * copy + 3 if copy is not None else None
    add(8, "/v1/imageAverage of 10 full Mono16 frames less a /v1/image fetch (the same "
        "body), vs copying the frames once", f"{fmt(own, 1)} ms ({fmt(average, 1)} ms in all)",
        f"{fmt(copy, 1)} ms", fmt(own / copy if own is not None and copy else None, 2),
        "≤ 2 × copy + 3 ms", own is not None and limit is not None and own <= limit)

    for model in ("mono16", "color", "mono8", "camram"):
        fps = median(figures, f"record.{model}")
        sensor = median(figures, f"record.{model}", 1)
        compare(9, f"Sequence record into memory, {model} at its fastest settings, vs the "
                "sensor's frame rate", fps, sensor, "frames/s", True, 0.99)
    fps = median(figures, "record.scraped.mono16")
    sensor = median(figures, "record.scraped.mono16", 1)
    compare(9, "Sequence record into memory, mono16, while /metrics is scraped 10 times a "
            "second, vs the sensor's frame rate", fps, sensor, "frames/s", True, 0.99)

    # The memory record of mono16 in MB/s (16-bit 2048 x 2048 frames) beside
    # the fastest file mode.
    memory_mb = median(figures, "record.mono16")
    memory_mb = memory_mb * 2048 * 2048 * 2 / 1e6 if memory_mb else None
    file_modes = ("tif", "multitif", "qorvraw", "b16", "dicom", "multidicom")
    hdf5_modes = ("hdf5", "hdf5-lz4", "hdf5-bslz4", "hdf5-zstd")
    file_mb = {mode: median(figures, f"file.{mode}") for mode in file_modes}
    # Both run at the sensor's pace, so they are equal within the timing's
    # resolution, as in the rows against the sensor; the file records are
    # taken together (the median of their modes): the fastest of six noisy
    # figures would pass the sensor's own rate.
    modes_mb = [file_mb[mode] for mode in file_modes if file_mb[mode]]
    compare(9, "Sequence record into memory vs the file records (the median of the six modes), "
            "mono16 at its fastest settings", memory_mb,
            statistics.median(modes_mb) if modes_mb else None, "MB/s", True, 0.99)

    for name, fmt_name, path in (("color", "BGR8 from color", "convert.bgr8"),
                                 ("mono16", "Mono8 from mono16", "convert.mono8")):
        converted = median(figures, f"{path}.converted")
        raw = median(figures, f"{path}.raw")
        compare(10, f"{fmt_name} via /v1/image vs a Mono16 fetch of the same frame, 1 client",
                converted, raw, "ms", False, 1.5, 2)
        converted8 = median(figures, f"{path}.converted8", 1)
        raw8 = median(figures, f"{path}.raw8", 1)
        compare(10, f"{fmt_name} via /v1/image vs Mono16, 8 clients (frames/s)",
                converted8, raw8, "frames/s", True, 1 / 1.5)

    for key, number, what, unit, higher_better, limit in EXTRA_ROWS:
        service = median(figures, key)
        anchor = median(figures, key, 1)
        if anchor is not None:
            compare(number, what, service, anchor, unit, higher_better, limit)
        else:
            met = service is not None and (service >= limit if higher_better else service <= limit)
            add(number, what, f"{fmt(service)} {unit}", "—", "—",
                f"{'≥' if higher_better else '≤'} {limit} {unit}", met)

    # A record cannot pass its sensor: it is held against the sensor's rate,
    # and the file store that writes it, run without the sensor's pace,
    # against write(2) of the same bytes. dd is shown beside the record.
    for mode in file_modes:
        record, dd, sensor = (median(figures, f"file.{mode}", c) for c in (0, 1, 2))
        writer, write = (median(figures, f"writer.{mode}", c) for c in (0, 1))
        paced = record / sensor if record and sensor else None
        alone = writer / write if writer and write else None
        add(14, f"File record ({mode}), mono16 at its fastest settings, vs the sensor's rate "
            f"(dd into the page cache: {fmt(dd)} MB/s); its file store alone, 40 full frames "
            "without the sensor's pace, vs write(2) of the same bytes",
            f"{fmt(record)} MB/s; {fmt(writer)} MB/s", f"{fmt(sensor)} MB/s; {fmt(write)} MB/s",
            f"{fmt(paced, 2)}; {fmt(alone, 2)}", "≥ 0.99; ≥ 0.5",
            paced is not None and alone is not None and paced >= 0.99 and alone >= 0.5)

    # HDF5 records per compression: "zstd" is reported, not held to the sensor.
    for mode in hdf5_modes:
        record, sensor = (median(figures, f"file.{mode}", c) for c in (0, 2))
        paced = record / sensor if record and sensor else None
        add(14, f"HDF5 record ({mode}), mono16 at its fastest settings, vs the sensor's rate",
            f"{fmt(record)} MB/s", f"{fmt(sensor)} MB/s", fmt(paced, 2),
            "reported" if mode == "hdf5-zstd" else "≥ 0.99",
            paced is not None and (mode == "hdf5-zstd" or paced >= 0.99))
    writer, write = (median(figures, "writer.hdf5", c) for c in (0, 1))
    alone = writer / write if writer and write else None
    add(14, "HDF5 file store alone (hdf5, no compression), 40 full frames, vs write(2)",
        f"{fmt(writer)} MB/s", f"{fmt(write)} MB/s", fmt(alone, 2), "≥ 0.5",
        alone is not None and alone >= 0.5)
    for exposure, label in (("fast", "fastest settings"), ("0.1", "100 ms exposure")):
        sizes = [median(figures, f"sizes.{exposure}", c) for c in range(7)]
        if None in sizes:
            add(14, f"HDF5 bytes per frame, mono16 at {label}", "—", "—", "—", "reported", None)
            continue
        none, lz4, bslz4, zstd, cli_lz4, cli_zstd, h5py_bslz4 = sizes
        add(14, f"HDF5 bytes per frame, mono16 at {label}: lz4 / bslz4 / zstd records vs "
            "lz4 -1 / h5py Blosc bit-shuffle + LZ4 / zstd -1 on the same frames (none: "
            f"{fmt(none / 1e6, 2)} MB)",
            f"{fmt(lz4 / 1e6, 2)} / {fmt(bslz4 / 1e6, 2)} / {fmt(zstd / 1e6, 2)} MB",
            f"{fmt(cli_lz4 / 1e6, 2)} / {fmt(h5py_bslz4 / 1e6, 2)} / {fmt(cli_zstd / 1e6, 2)} MB",
            f"{fmt(lz4 / cli_lz4, 2)} / {fmt(bslz4 / h5py_bslz4, 2)} / {fmt(zstd / cli_zstd, 2)}",
            "reported", None)

    idle = [median(figures, "control.idle", c) for c in (0, 1)]
    abused = [median(figures, "control.abused", c) for c in (0, 1)]
    add(11, "Control routes (/v1/info, /v1/heartbeat; new connection each), p50 / p99: camera "
        "under abuse (64 idle, 16 slow heads, 16 endless waits) vs idle camera",
        f"{fmt(abused[0], 0)} / {fmt(abused[1], 0)} µs", f"{fmt(idle[0], 0)} / {fmt(idle[1], 0)} µs",
        fmt(abused[1] / idle[1] if abused[1] and idle[1] else None, 2), "p99 < 1 s",
        None if abused[1] is None else abused[1] < 1e6)

    page = median(figures, "liveview.page_fps")
    recorded = median(figures, "liveview.camera_fps")
    add(12, "Browser page's live view, Mono16 2048x2048 (anchor: the camera's own rate)",
        f"{fmt(page)} frames/s", f"{fmt(recorded)} frames/s",
        fmt(page / recorded if page and recorded else None, 2), "—", None)

    fps = median(figures, "genicam.fps")
    ours = median(figures, "genicam.cpu_us.service")
    aravis = median(figures, "genicam.cpu_us.aravis")
    completed = median(figures, "genicam.frames", 0)
    lost = median(figures, "genicam.frames", 1)
    add(13, "GenICam fake camera at its highest rate, every lost frame counted: frames/s "
        "recorded, frames stored and lost (counted), and CPU per frame of our path vs "
        "arv_camera_acquisition in a loop",
        f"{fmt(fps)} frames/s, {fmt(completed, 0)} stored, {fmt(lost, 0)} lost, "
        f"{fmt(ours, 0)} µs/frame", f"{fmt(aravis, 0)} µs/frame",
        fmt(ours / aravis if ours and aravis else None, 2), "—", None)

    rows.sort(key=lambda row: row[0])
    print("| # | Benchmark | Service | Anchor | Ratio | Target | Met |")
    print("|---|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(str(c) for c in row) + " |")


if __name__ == "__main__":
    main()
