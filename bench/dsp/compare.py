#!/usr/bin/python3
"""The signal-processing functions against their scipy and numpy peers, in one run.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/dsp/compare.py

- Zero-phase band-pass, 32 channels x N samples (N = 250, 2,000, 100,000): apply_eeg_sosfiltfilt
  once per channel against scipy.signal.sosfiltfilt over the 32 x N array in one call (the sections
  designed beforehand, outside the timing). The module returns lists as the interface requires;
  the cost of making N x 32 floats into lists (ndarray.tolist) is shown beside, as the floor
  that no list-returning function goes below, and with it the ceiling of the ratio: what a
  function that returned the same lists and filtered for free would reach.
- calculate_fft_data at n = 250, 2,000, 65,521 (prime) and 1,000,000, at 250 and 1,000 samples/s,
  against numpy.fft.fft plus the same bin selection, returning the same lists; two more primes
  show the cost grows as n log n.
- The stateful band-stop (remove_env_noise, 50 Hz then 60 Hz) at 2,000 samples/s x 32 channels,
  fed batches of 250 samples: CPU per second of data, against scipy.signal.lfilter of the same
  recurrences over the 32 x 250 batch with its state carried in zi.
Each result is checked equal to its peer's first. Figures are process CPU time, the median of
five runs; ratios above 1 mean the module is faster. Never fails on speed."""

import itertools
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
    call()  # warm: first-use designs, page faults of the first buffers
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


def zero_phase_band_pass():
    print("Zero-phase band-pass 2-45 Hz, order 4, 32 channels (ms of CPU per 32 channels)")
    print(f"{'N':>8} {'module':>10} {'scipy':>10} {'ratio':>7} {'lists only':>11} {'ceiling':>8}")
    m.set_env_noise_cfg(m.NoiseTypes.FIFTY_AND_SIXTY, 250.0)
    sos = signal.butter(4, [2.0, 45.0], btype="bandpass", output="sos", fs=250.0)
    for n in (250, 2_000, 100_000):
        data = np.random.default_rng(n).standard_normal((CHANNELS, n))
        rows = list(data)
        ours = lambda: [m.apply_eeg_sosfiltfilt(row, ch) for ch, row in enumerate(rows)]  # noqa: E731
        peer = lambda: signal.sosfiltfilt(sos, data, axis=-1)  # noqa: E731
        np.testing.assert_allclose(np.array(ours()), peer(), rtol=0, atol=1e-10)
        t_ours, t_peer = cpu_per_call(ours), cpu_per_call(peer)
        t_lists = cpu_per_call(lambda: [row.tolist() for row in rows])
        print(f"{n:>8} {t_ours * 1e3:>10.3f} {t_peer * 1e3:>10.3f} {t_peer / t_ours:>7.2f} {t_lists * 1e3:>11.3f}"
              f" {t_peer / t_lists:>8.2f}")


def fft_peer(x, fs):
    n = len(x)
    spectrum = np.fft.fft(x)
    df = 1.0 / ((1.0 / fs) * n)
    k = np.arange(n)
    f = np.where(k < n // 2, k * df, (k - n) * df)
    keep = (f > 0) & (f < 80)
    return f[keep].tolist(), (np.abs(spectrum[keep]) / (fs / 2)).tolist()


def spectrum():
    print("calculate_fft_data against numpy.fft.fft and the same bin selection (ms of CPU per call)")
    print(f"{'fs':>6} {'n':>9} {'module':>10} {'numpy':>10} {'module/numpy':>13} {'module ns/(n log2 n)':>21}")
    # The rate sets how many bins lie below 80 Hz: a third of the spectrum at 250 Hz, a twelfth
    # at 1,000 Hz (Bluestein's transform for a prime n is n plus that long).
    for fs, n in itertools.product((250.0, 1000.0), (250, 2_000, 65_521, 1_000_000, 65_537, 1_000_003)):
        x = np.random.default_rng(n).standard_normal(n)
        ours = lambda: m.calculate_fft_data(x, fs)  # noqa: E731
        peer = lambda: fft_peer(x, fs)  # noqa: E731
        (f_ours, m_ours), (f_peer, m_peer) = ours(), peer()
        assert f_ours == f_peer
        np.testing.assert_allclose(m_ours, m_peer, rtol=1e-9, atol=0)
        t_ours, t_peer = cpu_per_call(ours), cpu_per_call(peer)
        per_op = t_ours / (n * math.log2(n)) * 1e9
        print(f"{fs:>6.0f} {n:>9} {t_ours * 1e3:>10.3f} {t_peer * 1e3:>10.3f} {t_ours / t_peer:>13.2f} {per_op:>21.2f}")


def band_stop_transfer(fs, low, high):
    f = m.BandStopFilter(fs, low, high)
    return f.a * np.array([1, -f.r, f.s, -f.r, 1]), np.array([1, -f.d1, -f.d2, -f.d3, -f.d4])


def stateful_band_stop():
    fs, batch, seconds = 2_000.0, 250, 4
    batches = int(fs) // batch * seconds
    data = np.random.default_rng(9).standard_normal((CHANNELS, batch * batches))
    blocks = [data[:, i * batch:(i + 1) * batch] for i in range(batches)]
    rows = [[block[ch].copy() for ch in range(CHANNELS)] for block in blocks]
    stops = [band_stop_transfer(fs, 49.0, 51.0), band_stop_transfer(fs, 59.0, 61.0)]

    def ours():
        m.set_env_noise_cfg(m.NoiseTypes.FIFTY_AND_SIXTY, fs)
        return [[m.remove_env_noise(row, ch) for ch, row in enumerate(batch_rows)] for batch_rows in rows]

    def peer():
        state = [np.zeros((CHANNELS, 4)) for _ in stops]
        out = []
        for block in blocks:
            y = block
            for i, (b, a) in enumerate(stops):
                y, state[i] = signal.lfilter(b, a, y, axis=-1, zi=state[i])
            out.append(y)
        return out

    got = np.concatenate([np.array(batch_rows) for batch_rows in ours()], axis=1)
    np.testing.assert_allclose(got, np.concatenate(peer(), axis=1), rtol=0, atol=1e-9)
    t_ours, t_peer = cpu_per_call(ours) / seconds, cpu_per_call(peer) / seconds
    print("Stateful band-stop 50 Hz then 60 Hz, 2,000 samples/s x 32 channels in batches of 250")
    print(f"  module {t_ours * 1e3:.3f} ms of CPU per second of data ({t_ours * 100:.3f} % of one core), "
          f"scipy.signal.lfilter {t_peer * 1e3:.3f} ms, ratio {t_peer / t_ours:.2f}")


def main():
    with open("/proc/loadavg") as load:
        print(f"load average: {' '.join(load.read().split()[:3])}")
    zero_phase_band_pass()
    spectrum()
    stateful_band_stop()


if __name__ == "__main__":
    main()
