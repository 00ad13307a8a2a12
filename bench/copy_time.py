#!/usr/bin/env python3
"""The time of copying COUNT frames of FRAME_BYTES each once, from memory
that has been touched into memory that has been touched (as a reused image
buffer is): the floor of any path that hands out those frames. Prints the
median of 7 runs in ms.

    copy_time.py FRAME_BYTES COUNT"""

import statistics
import sys
import time

import numpy as np


def main():
    frame_bytes, count = int(sys.argv[1]), int(sys.argv[2])
    sources = [np.full(frame_bytes, i, dtype=np.uint8) for i in range(count)]
    targets = [np.ones(frame_bytes, dtype=np.uint8) for _ in range(count)]
    runs = []
    for _ in range(7):
        start = time.perf_counter()
        for source, target in zip(sources, targets):
            np.copyto(target, source)
        runs.append((time.perf_counter() - start) * 1000)
    print(f"{statistics.median(runs):.3f}")


if __name__ == "__main__":
    main()
