#!/usr/bin/python3
"""The signal-processing functions against their scipy and numpy peers, in one run.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/dsp/compare.py [--quick] [--only SECTION]

SECTION is one of zero-phase, stateful, fft; without --only every section runs.

Every function returns lists, as its interface requires, so every peer returns the same lists
(ndarray.tolist) from a numpy array, written as a competent numpy user writes it: one call over
the 32-channel array per batch, the designs made beforehand, outside the timing.
- Zero-phase filtering, 32 channels x N samples (N = 250, 2,000, 100,000): the module once per
  channel against scipy.signal.sosfiltfilt over the 32 x N array and .tolist(). The module is fed
  the rows of a float64 array, of a float32 array (the peer filters that array too) and lists (the
  peer makes the array from them first).
- The stateful filters (remove_env_noise, 50 Hz then 60 Hz, and apply_eeg_filter) at 2,000
  samples/s x 32 channels in batches of 250: CPU per second of data, against
  scipy.signal.lfilter of the same recurrences over each 32 x 250 batch with its state carried
  in zi, and .tolist().
- calculate_fft_data from 250 to 2**20 samples, primes among them, at 250 and 1,000 samples/s,
  against numpy.fft.rfft plus the same bin selection, returning the same lists.
Each result is checked equal to its peer's first. Figures are process CPU time, the median of
five runs; "peer/module" above 1 means the module is faster. Never fails on speed."""

import argparse
import math
import statistics
import time

import numpy as np
from scipy import signal

from zento_sdk import _zento_sdk as m

RUNS = 5
MIN_RUN_SECONDS = 0.2
CHANNELS = 32


def cpu_per_call(call) -> float:
    """Median over RUNS of the CPU seconds per call, each run repeating the call for at least
    MIN_RUN_SECONDS."""
    call()  # warm: first-use designs and plans, page faults of the first buffers
    start = time.process_time()
    call()
    once = max(time.process_time() - start, 1e-6)
    repeats = max(1, math.ceil(MIN_RUN_SECONDS / once))
    runs = []
    for _ in range(RUNS):
        start = time.process_time()
        for _ in range(repeats):
            call()
        runs.append((time.process_time() - start) / repeats)
    return statistics.median(runs)


def sample_forms(data):
    """The 32 rows as the module is fed them, and the array the peer filters, per input form."""
    as_f32 = data.astype(np.float32)
    lists = data.tolist()
    return {
        "float64": (list(data), lambda: data),
        "float32": (list(as_f32), lambda: as_f32),
        "list": (lists, lambda: np.array(lists)),
    }


def zero_phase(quick):
    print("Zero-phase filtering, 32 channels x N samples (ms of CPU per 32 channels, lists returned)")
    print(f"{'function':<30} {'input':>8} {'N':>7} {'module':>9} {'scipy':>9} {'peer/module':>12} {'lists':>8}"
          f" {'ceiling':>8}")
    m.set_env_noise_cfg(m.NoiseTypes.FIFTY_AND_SIXTY, 250.0)
    eeg = [signal.butter(4, [2.0, 45.0], btype="bandpass", output="sos", fs=250.0)]
    mains = [signal.butter(4, [f0 - 1, f0 + 1], btype="bandstop", output="sos", fs=250.0) for f0 in (50, 60)]
    cases = [(m.apply_eeg_sosfiltfilt, eeg, ("float64", "float32", "list")),
             (m.remove_env_noise_sosfiltfilt, mains, ("float64",))]
    for function, cascades, forms in cases:
        for n in (250, 2_000) if quick else (250, 2_000, 100_000):
            data = np.random.default_rng(n).standard_normal((CHANNELS, n))
            for form, (rows, array) in sample_forms(data).items():
                if form not in forms:
                    continue

                def ours(rows=rows):
                    return [function(row, ch) for ch, row in enumerate(rows)]

                def peer(array=array):
                    y = array()
                    for sos in cascades:
                        y = signal.sosfiltfilt(sos, y, axis=-1)
                    return y.tolist()

                np.testing.assert_allclose(np.array(ours()), np.array(peer()), rtol=0,
                                           atol=1e-10 if form != "float32" else 1e-4)
                t_ours, t_peer = cpu_per_call(ours), cpu_per_call(peer)
                t_lists = cpu_per_call(lambda: [row.tolist() for row in data])
                print(f"{function.__name__:<30} {form:>8} {n:>7} {t_ours * 1e3:>9.3f} {t_peer * 1e3:>9.3f}"
                      f" {t_peer / t_ours:>12.2f} {t_lists * 1e3:>8.3f} {t_peer / t_lists:>8.2f}")


def recursive_transfer(f):
    """(b, a) of a streaming filter object's recurrence w0 = x + d·w, y = a·(taps · w)."""
    taps = [1, 0, -2, 0, 1] if isinstance(f, m.BandPassFilter) else [1, -f.r, f.s, -f.r, 1]
    return f.a * np.array(taps, dtype=float), np.array([1, -f.d1, -f.d2, -f.d3, -f.d4])


def stateful():
    fs, batch, seconds = 2_000.0, 250, 4
    batches = int(fs) // batch * seconds
    data = np.random.default_rng(9).standard_normal((CHANNELS, batch * batches))
    blocks = [data[:, i * batch:(i + 1) * batch] for i in range(batches)]
    print("Stateful filters, 2,000 samples/s x 32 channels in batches of 250 (ms of CPU per second of data)")
    print(f"{'function':<30} {'input':>8} {'module':>9} {'scipy':>9} {'peer/module':>12}")
    cases = [(m.remove_env_noise, [m.BandStopFilter(fs, f0 - 1, f0 + 1) for f0 in (50, 60)]),
             (m.apply_eeg_filter, [m.BandPassFilter(fs, 2.0, 45.0)])]
    for function, filters in cases:
        transfers = [recursive_transfer(f) for f in filters]
        for form in ("float64", "list"):
            rows = [[block[ch].copy() if form == "float64" else block[ch].tolist() for ch in range(CHANNELS)]
                    for block in blocks]

            def ours(rows=rows):
                m.set_env_noise_cfg(m.NoiseTypes.FIFTY_AND_SIXTY, fs)
                return [[function(row, ch) for ch, row in enumerate(batch_rows)] for batch_rows in rows]

            def peer(form=form, transfers=transfers):
                state = [np.zeros((CHANNELS, 4)) for _ in transfers]
                out = []
                for block in blocks:
                    y = block if form == "float64" else np.array(block.tolist())
                    for i, (b, a) in enumerate(transfers):
                        y, state[i] = signal.lfilter(b, a, y, axis=-1, zi=state[i])
                    out.append(y.tolist())
                return out

            got = np.concatenate([np.array(batch_rows) for batch_rows in ours()], axis=1)
            np.testing.assert_allclose(got, np.concatenate([np.array(y) for y in peer()], axis=1), rtol=0, atol=1e-9)
            t_ours, t_peer = cpu_per_call(ours) / seconds, cpu_per_call(peer) / seconds
            print(f"{function.__name__:<30} {form:>8} {t_ours * 1e3:>9.3f} {t_peer * 1e3:>9.3f} {t_peer / t_ours:>12.2f}")


def fft_peer(x, fs):
    n = len(x)
    df = 1.0 / ((1.0 / fs) * n)
    f = np.arange(n // 2) * df  # the bins from n // 2 on are labelled negative
    keep = (f > 0) & (f < 80)
    magnitudes = np.abs(np.fft.rfft(x)[:n // 2][keep]) / (fs / 2)
    return f[keep].tolist(), magnitudes.tolist()


def spectrum(quick):
    print("calculate_fft_data against numpy.fft.rfft and the same bin selection (ms of CPU per call)")
    print(f"{'fs':>6} {'n':>9} {'module':>10} {'numpy':>10} {'module/numpy':>13}")
    lengths = (250, 256, 1_000, 1_024, 2_000, 4_096, 65_521, 65_536, 65_537, 100_000, 1_000_000, 1_000_003, 1 << 20)
    if quick:
        lengths = (250, 2_000, 65_521, 65_536)
    for fs in (250.0, 1000.0):
        for n in lengths:
            x = np.random.default_rng(n).standard_normal(n)
            ours = lambda: m.calculate_fft_data(x, fs)  # noqa: E731
            peer = lambda: fft_peer(x, fs)  # noqa: E731
            (f_ours, m_ours), (f_peer, m_peer) = ours(), peer()
            assert f_ours == f_peer
            np.testing.assert_allclose(m_ours, m_peer, rtol=1e-9, atol=0)
            t_ours, t_peer = cpu_per_call(ours), cpu_per_call(peer)
            print(f"{fs:>6.0f} {n:>9} {t_ours * 1e3:>10.3f} {t_peer * 1e3:>10.3f} {t_ours / t_peer:>13.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer lengths")
    parser.add_argument("--only", choices=("zero-phase", "stateful", "fft"), help="run this section alone")
    args = parser.parse_args()
    with open("/proc/loadavg") as load:
        print(f"load average: {' '.join(load.read().split()[:3])}")
    if args.only in (None, "zero-phase"):
        zero_phase(args.quick)
    if args.only in (None, "stateful"):
        stateful()
    if args.only in (None, "fft"):
        spectrum(args.quick)


if __name__ == "__main__":
    main()
