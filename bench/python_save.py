#!/usr/bin/env python3
"""Saving a 1920x1080 RGBA numpy array from Python: z3az.save as BMP, PNG and
DXT5 DDS beside Pillow's Image.save for BMP and PNG, all into memory, in one
run. Each figure is the median process CPU time over the repetitions; the
Pillow figures include Image.fromarray, the step from the array to Pillow's
image that a caller holding a numpy array takes. Prints a Markdown table of
time ratios (z3az / Pillow).

    PYTHONPATH=build/release/python/module /usr/bin/python3 bench/python_save.py \\
        --images ../shared/bench-images
"""
import argparse
import concurrent.futures
import io
import os
import statistics
import time

import numpy as np
from PIL import Image

import z3az


def median_time(job, repetitions, inner):
    job()  # warm up
    times = []
    for _ in range(repetitions):
        start = time.process_time()
        for _ in range(inner):
            job()
        times.append((time.process_time() - start) / inner)
    return statistics.median(times)


def pillow_save(array, kind, **options):
    def job():
        out = io.BytesIO()
        Image.fromarray(array, "RGBA").save(out, kind, **options)
        return out.getvalue()
    return job


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--images", default=os.environ.get("Z3AZ_BENCH_IMAGES",
                                                           os.path.join(here, "..", "..", "shared", "bench-images")))
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()

    frame = z3az.load(os.path.join(args.images, "frame_1920x1080.png")).to_numpy()
    if frame.shape[2] == 3:
        frame = np.dstack([frame, np.full(frame.shape[:2], 255, np.uint8)])
    frame = np.ascontiguousarray(frame)
    assert frame.shape == (1080, 1920, 4) and frame.dtype == np.uint8

    rows = [
        ("BMP", lambda: z3az.save(frame, type="bmp"), pillow_save(frame, "BMP"), 10),
        ("PNG", lambda: z3az.save(frame, type="png"), pillow_save(frame, "PNG"), 1),
        ("DXT5 DDS", lambda: z3az.save(frame, type="dds", format="DXT5"), None, 1),
        ("DXT5 DDS with mips", lambda: z3az.save(frame, type="dds", format="DXT5", mipmaps=True), None, 1),
    ]
    print("| Save of a 1080p RGBA array | z3az | Pillow | Time ratio z3az/Pillow | Goal <= 1 |")
    print("|---|---|---|---|---|")
    for name, ours, theirs, inner in rows:
        our_time = median_time(ours, args.repetitions, inner)
        size = len(ours())
        if theirs is None:
            print(f"| {name} | {our_time * 1e3:.2f} ms, {size} bytes | - | - | - |", flush=True)
            continue
        their_time = median_time(theirs, args.repetitions, inner)
        ratio = our_time / their_time
        print(f"| {name} | {our_time * 1e3:.2f} ms, {size} bytes | {their_time * 1e3:.2f} ms, "
              f"{len(theirs())} bytes | {ratio:.3f} | {'yes' if ratio <= 1 else 'NO'} |", flush=True)

    # The GIL is released while the library works: two threads saving at
    # once take about half the wall time of one thread saving both.
    def wall(threads):
        job = lambda _: z3az.save(frame, type="dds", format="DXT5")
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            list(pool.map(job, range(2)))  # warm up
            times = []
            for _ in range(args.repetitions):
                start = time.perf_counter()
                list(pool.map(job, range(4)))
                times.append(time.perf_counter() - start)
        return statistics.median(times)
    one, two = wall(1), wall(2)
    print(f"\nFour DXT5 saves, wall time: 1 thread {one * 1e3:.1f} ms, 2 threads {two * 1e3:.1f} ms, "
          f"ratio {two / one:.3f} (os.cpu_count() = {os.cpu_count()})")


if __name__ == "__main__":
    main()
