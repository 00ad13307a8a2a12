#!/usr/bin/env python3
"""Turns the figures bench/run.sh collected ("key value..." lines, several
lines per key when the run had several rounds) into its one Markdown table.
Each figure is the median of its rounds; each ratio compares the service with
its anchor measured in the same run."""

import statistics
import sys
from collections import defaultdict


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
            met = None
        else:
            met = ratio >= limit if higher_better else ratio <= limit
        target = f"≥ {limit}" if higher_better else f"≤ {limit}"
        add(number, what, f"{fmt(service, digits)} {unit}", f"{fmt(anchor, digits)} {unit}",
            fmt(ratio, 2), target, met)

    for clients in (1, 8):
        mib = median(figures, f"image.{clients}.service")
        fps = median(figures, f"image.{clients}.service", 1)
        label = "1 client" if clients == 1 else f"{clients} clients"
        for anchor, name in (("bare", "bare cpp-httplib"), ("nginx", "nginx")):
            a_mib = median(figures, f"image.{clients}.{anchor}")
            ratio = mib / a_mib if mib and a_mib else None
            add(1, f"Mono16 2048x2048 via /v1/image, {label}, vs {name}",
                f"{fmt(mib)} MiB/s ({fmt(fps)} frames/s)", f"{fmt(a_mib)} MiB/s",
                fmt(ratio, 2), "≥ 0.9", None if ratio is None else ratio >= 0.9)

    bare = median(figures, "small.bare")
    compare(2, "/v1/getSerial, 1 connection, vs bare route (20 B JSON)",
            median(figures, "small.serial.service"), bare, "req/s", True, 0.8, 0)
    compare(2, "/v1/getExposureTime, 1 connection, vs bare route (20 B JSON)",
            median(figures, "small.exposure.service"), bare, "req/s", True, 0.8, 0)

    conversions = (
        ("mono8_range", "opencv", "Mono16→Mono8, display range, vs convertTo"),
        ("mono8_auto", "opencv", "Mono16→Mono8, auto range, vs minMaxLoc + convertTo"),
        ("bgr8", "opencv", "Bayer→BGR8 vs cvtColor + convertTo"),
        ("bgr8", "opencv_scale_first", "Bayer→BGR8 vs convertTo + cvtColor (8-bit demosaic)"),
        ("bgr8_matrix", "opencv_scale_first",
         "Bayer→BGR8 with the colour camera's matrix vs convertTo + cvtColor + transform"),
        ("bgra8", "opencv", "Bayer→BGRA8 vs cvtColor + convertTo"),
        ("bgra8", "opencv_scale_first", "Bayer→BGRA8 vs convertTo + cvtColor (8-bit demosaic)"),
        ("pseudo8", "opencv", "Pseudo colour (LUT) vs convertTo + applyColorMap"),
    )
    for case, reference, what in conversions:
        compare(3, what + " (1 thread)", median(figures, f"conv/{case}/qorv"),
                median(figures, f"conv/{case}/{reference}"), "ms", False, 1.0, 2)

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

    idle = [median(figures, "control.idle", c) for c in (0, 1)]
    abused = [median(figures, "control.abused", c) for c in (0, 1)]
    add(7, "Control routes (/v1/info, /v1/heartbeat; new connection each), p50 / p99: camera "
        "under abuse (64 idle, 16 slow heads, 16 endless waits) vs idle camera",
        f"{fmt(abused[0], 0)} / {fmt(abused[1], 0)} µs", f"{fmt(idle[0], 0)} / {fmt(idle[1], 0)} µs",
        fmt(abused[1] / idle[1] if abused[1] and idle[1] else None, 2), "p99 < 1 s",
        None if abused[1] is None else abused[1] < 1e6)

    page = median(figures, "liveview.page_fps")
    recorded = median(figures, "liveview.camera_fps")
    add(8, "Browser page's live view, Mono16 2048x2048 (anchor: the camera's own rate)",
        f"{fmt(page)} frames/s", f"{fmt(recorded)} frames/s",
        fmt(page / recorded if page and recorded else None, 2), "—", None)

    print("| # | Benchmark | Service | Anchor | Ratio | Target | Met |")
    print("|---|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(str(c) for c in row) + " |")


if __name__ == "__main__":
    main()
