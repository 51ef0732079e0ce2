#!/usr/bin/python3
"""Nuvarel's half-flux diameter beside SEP's flux_radius on synthetic stars of known size.

Each star is drawn on a 20-level sky, quantised to 8 bits as a webcam frame is, and measured
by both on the same bytes: by Nuvarel from the point nearest the star (nuvarel_hfd_probe),
by SEP (K. Barbary, "SEP: Source Extractor as a library", JOSS 1(6), 58, 2016) given the
true centre, its own background map subtracted, rmax = 5 true HFDs and 5 x 5 sub-pixel
sampling. Errors are against the exact HFD of the drawn shape:
Gaussian 2.3548 sigma, Moffat 2 alpha sqrt(2^(1/(beta-1)) - 1), uniform ring
2 sqrt((a^2 + b^2) / 2).

    bench/sep/compare_sep.py [PATH/TO/nuvarel_hfd_probe]

Needs Debian's python3-numpy and python3-sep.
"""

import math
import os
import subprocess
import sys
import tempfile

import numpy as np
import sep

SIZE = 160
SKY = 20.0
SEEDS = 10


def gaussian(sigma, peak):
    return (lambda x, y: peak * np.exp(-(x * x + y * y) / (2 * sigma * sigma)),
            2 * math.sqrt(2 * math.log(2)) * sigma, 1)


def moffat(alpha, beta, peak):
    return (lambda x, y: peak * (1 + (x * x + y * y) / (alpha * alpha)) ** -beta,
            2 * alpha * math.sqrt(2 ** (1 / (beta - 1)) - 1), 1)


def ring(inner, outer, level):
    # Sharp edges: each pixel is sampled 8 x 8 times over its area.
    return (lambda x, y: np.where((np.hypot(x, y) >= inner) & (np.hypot(x, y) < outer), level, 0.0),
            2 * math.sqrt((inner * inner + outer * outer) / 2), 8)


STARS = [
    ("Gaussian sigma 1.5", gaussian(1.5, 200)),
    ("Gaussian sigma 2", gaussian(2.0, 200)),
    ("Gaussian sigma 3", gaussian(3.0, 200)),
    ("Gaussian sigma 5", gaussian(5.0, 200)),
    ("Moffat alpha 4 beta 3", moffat(4.0, 3.0, 220)),
    ("ring 7..20 px", ring(7.0, 20.0, 40)),
]


def render(shape, cx, cy, noise, seed):
    f, _, sub = shape
    y, x = np.mgrid[0:SIZE, 0:SIZE].astype(float)
    light = np.zeros((SIZE, SIZE))
    offsets = (np.arange(sub) + 0.5) / sub - 0.5
    for oy in offsets:
        for ox in offsets:
            light += f(x + ox - cx, y + oy - cy)
    light = SKY + light / (sub * sub)
    if noise > 0:
        light += noise * np.random.default_rng(seed).standard_normal(light.shape)
    return np.clip(np.floor(light + 0.5), 0, 255).astype(np.uint8)


def write_pgm(path, pixels):
    with open(path, "wb") as f:
        f.write(b"P5 %d %d 255\n" % (pixels.shape[1], pixels.shape[0]))
        f.write(pixels.tobytes())


def sep_hfd(pixels, cx, cy, truth):
    data = pixels.astype(np.float64)
    data = data - sep.Background(data).back()
    r, _ = sep.flux_radius(data, np.array([cx]), np.array([cy]), np.array([5 * truth]), 0.5,
                           subpix=5)
    return 2 * r[0]


def main():
    probe = sys.argv[1] if len(sys.argv) > 1 else "build/dev/bench/nuvarel_hfd_probe"
    with tempfile.TemporaryDirectory() as work:
        cases = []  # (star, noise, seed, cx, cy, path)
        for name, shape in STARS:
            for noise, seeds in ((0.0, range(1)), (1.0, range(SEEDS))):
                for seed in seeds:
                    # A different sub-pixel place for every seed.
                    cx = SIZE / 2 + 0.3 + 0.071 * seed
                    cy = SIZE / 2 - 0.4 + 0.053 * seed
                    path = os.path.join(work, "%d-%s-%d.pgm" % (len(cases), noise, seed))
                    write_pgm(path, render(shape, cx, cy, noise, seed))
                    cases.append((name, noise, seed, cx, cy, path))
        args = [probe]
        for case in cases:
            args += [case[5], str(int(round(case[3]))), str(int(round(case[4])))]
        ours = subprocess.run(args, check=True, capture_output=True, text=True).stdout.split("\n")

        print("HFD error against the exact value, %%  (noisy: mean and rms over %d frames,"
              " noise 1 level)" % SEEDS)
        print("%-24s %8s | %9s %9s | %15s %15s" % ("star", "exact", "Nuvarel", "SEP",
                                                   "Nuvarel noisy", "SEP noisy"))
        for name, shape in STARS:
            truth = shape[1]
            row = {}
            for (case, line) in zip(cases, ours):
                if case[0] != name:
                    continue
                pixels = np.frombuffer(open(case[5], "rb").read()[-SIZE * SIZE:],
                                       np.uint8).reshape(SIZE, SIZE)
                found, hfd = line.split()[0:2]
                mine = 100 * (float(hfd) / truth - 1) if found == "1" else float("nan")
                theirs = 100 * (sep_hfd(pixels, case[3], case[4], truth) / truth - 1)
                row.setdefault(case[1], []).append((mine, theirs))
            clean, noisy = row[0.0][0], np.array(row[1.0])
            print("%-24s %8.3f | %+8.2f%% %+8.2f%% | %+6.2f%% %5.2f%% %+6.2f%% %5.2f%%" % (
                name, truth, clean[0], clean[1],
                noisy[:, 0].mean(), math.sqrt((noisy[:, 0] ** 2).mean()),
                noisy[:, 1].mean(), math.sqrt((noisy[:, 1] ** 2).mean())))


if __name__ == "__main__":
    main()
