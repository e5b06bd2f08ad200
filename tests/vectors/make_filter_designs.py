#!/usr/bin/python3
"""Writes filter_designs.txt: the second-order sections scipy.signal designs for a table of
Butterworth filters and notches, the oracle of the C++ designer tests. Rerun after changing the
table: /usr/bin/python3 tests/vectors/make_filter_designs.py"""

import os

from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))

RATES = [250.0, 500.0, 1000.0, 2000.0, 4000.0, 333.3]
ORDERS = [1, 2, 3, 4, 5, 8, 13]
# The highest orders the designers take, at two rates: the pairing of many poles and zeros.
HIGH_ORDERS = {250.0: [24, 64], 333.3: [24, 64]}
# (kind, cut-offs as fractions of fs): low and high edges both inside (0, fs/2).
SHAPES = [
    ("lowpass", [0.12]), ("lowpass", [0.004]), ("highpass", [0.004]), ("highpass", [0.3]),
    ("bandpass", [0.008, 0.18]), ("bandpass", [0.12, 0.128]), ("bandstop", [0.196, 0.204]),
    ("bandstop", [0.01, 0.4]),
]
NOTCHES = [(50.0, 250.0, 30.0), (60.0, 250.0, 30.0), (50.0, 250.0, 10.0), (50.0, 300.0, 10.0),
           (60.0, 500.0, 30.0), (60.0, 4000.0, 30.0), (50.0, 250.5, 30.0), (10.0, 1000.0, 2.5)]


def main():
    lines = ["# kind order fs cut-offs... ; then one line per section: b0 b1 b2 a0 a1 a2"]
    for fs in RATES:
        for order in ORDERS + HIGH_ORDERS.get(fs, []):
            for kind, fractions in SHAPES:
                cutoffs = [f * fs for f in fractions]
                sos = signal.butter(order, cutoffs if len(cutoffs) > 1 else cutoffs[0], btype=kind,
                                    output="sos", fs=fs)
                lines.append(" ".join([kind, str(order), repr(fs)] + [repr(c) for c in cutoffs]))
                lines += [" ".join(repr(float(v)) for v in row) for row in sos]
    for f0, fs, quality in NOTCHES:
        b, a = signal.iirnotch(f0, quality, fs=fs)
        lines.append(f"notch 0 {fs!r} {f0!r} {quality!r}")
        lines.append(" ".join(repr(float(v)) for v in list(b) + list(a)))
    with open(os.path.join(HERE, "filter_designs.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
