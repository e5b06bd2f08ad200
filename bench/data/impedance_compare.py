#!/usr/bin/python3
"""The impedance step against a numpy/scipy peer, in one run.

usage: PYTHONPATH=BUILD_DIR/python /usr/bin/python3 bench/data/impedance_compare.py BUILD_DIR/bench/data/impedance_bench

Both measure the same lead-off stream: a 31.2 Hz test signal at 2,000 samples/s whose peak is
100 + 10 k microvolts on channel k, windows of 250 frames of Chip1 at 6 nA.
- One window: impedance_bench's BM_MeasureOneChipWindow (C++: decode 250 frames, the mains
  band-stops and the 30-32 Hz band-pass with running state, RMS, formula) against the peer's
  measure(): one numpy decode of the window, scipy.signal.lfilter over the eight channels at
  once (axis 0) with running state, the same RMS and formula.
- The whole step: BM_StepPerMessage (a lead-off message of four samples into its window, a
  window measured every 62.5 messages) against the peer's on_message; reported as CPU per
  sample and as the share of one core a 2,000 samples/s stream costs.
Before timing, the peer's impedances are checked against the module's for the same frames (fed
through MessageParser), so both do the same work. Medians of five runs of CPU time; never fails
on speed."""

import asyncio
import json
import logging
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import scipy.signal as ss

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
from sim.schema import load_schema  # noqa: E402

import zento_sdk as z  # noqa: E402
from zento_sdk import _zento_sdk as m  # noqa: E402

# The check feeds lead-off frames far faster than a headset sends them, so the queue of their
# JSON for the message callback (none is set) overflows; its warnings say nothing about the step.
logging.getLogger("zento_sdk.utils.callback_dispatcher").setLevel(logging.ERROR)

RATE_HZ = 2000
WINDOW = 250
SAMPLES_PER_MESSAGE = 4
CURRENT_UA = 0.006
MICROVOLTS_PER_COUNT = 9.0 * 2.0 ** -24 * 1e6
RUNS = 5
CHIP1_BYTES = np.array([3 + i for i in range(24)])  # chip 1's channels in the 108-byte frame


def payload(seq: int) -> bytes:
    level = np.sin(2 * np.pi * 31.2 * seq / RATE_HZ)
    out = bytearray()
    for chip in range(4):
        out += b"\xc0\x00\x00"
        for ch in range(8):
            word = int(round((100.0 + 10.0 * (chip * 8 + ch)) * level / MICROVOLTS_PER_COUNT))
            out += (word & 0xFFFFFF).to_bytes(3, "big")
    return bytes(out)


class ScipyImpedanceStep:
    """What a competent Python user writes: the window as a list of payloads, one numpy decode
    per window, lfilter with running state over the eight channels at once."""

    def __init__(self) -> None:
        self.chain = [ss.butter(2, band, kind, fs=RATE_HZ) for band, kind in
                      (([49, 51], "bandstop"), ([59, 61], "bandstop"), ([30, 32], "bandpass"))]
        self.state = [np.zeros((4, 8)) for _ in self.chain]
        self.window: list[bytes] = []

    def on_message(self, payloads: list[bytes]):
        self.window.extend(payloads)
        if len(self.window) < WINDOW:
            return None
        del self.window[:len(self.window) - WINDOW]
        values = self.measure(self.window)
        self.window = []
        return values

    def measure(self, window: list[bytes]) -> np.ndarray:
        raw = np.frombuffer(b"".join(window), dtype=np.uint8).reshape(len(window), 108)[:, CHIP1_BYTES]
        words = raw.reshape(len(window), 8, 3).astype(np.int32)
        counts = (words[:, :, 0] << 16) | (words[:, :, 1] << 8) | words[:, :, 2]
        counts = np.where(counts >= 1 << 23, counts - (1 << 24), counts)
        y = (counts * MICROVOLTS_PER_COUNT).astype(np.float32).astype(np.float64)
        for i, (b, a) in enumerate(self.chain):
            y, self.state[i] = ss.lfilter(b, a, y, axis=0, zi=self.state[i])
        return np.sqrt(np.mean(y ** 2, axis=0)) * np.sqrt(2) / CURRENT_UA / 1000 - 10


def module_tables(schema, messages, windows: int) -> list[list[float]]:
    """The module's Chip1 impedances of the first `windows` windows that `messages` complete."""
    m.set_env_noise_cfg(m.NoiseTypes.FIFTY_AND_SIXTY, float(RATE_HZ))
    client = z.ZentoClient("127.0.0.1", 9)

    async def reset():  # resets the lead-off state at the call; the send then fails
        try:
            await client.start_leadoff_check(False, z.LeadOffFreq.Ac31p2hz, z.LeadOffCurrent.Cur6nA)
        except RuntimeError:
            pass
    asyncio.run(reset())
    tables, done = [], threading.Event()

    def callback(chip, values):
        if len(tables) < windows:
            tables.append(values[:8])
        if len(tables) == windows:
            done.set()
    m.set_imp_data_callback(callback)
    parser = m.MessageParser("bench", m.MsgType.Zento)
    for payloads, first in messages:
        message = schema.MainApp()
        data = message.eeg.data
        for k, p in enumerate(payloads):
            sample = getattr(data, f"sample_{k + 1}")
            sample.timestamp, sample.data = first + k, p
        data.lead_off_chip = 1
        parser.receive_data(schema.frame_device_message(message))
    assert done.wait(30), "the module's impedance callback did not run"
    m.set_imp_data_callback(None)
    return tables


def cpu_seconds(run) -> float:
    start = time.process_time()
    run()
    return time.process_time() - start


def peer_window_us() -> float:
    peer = ScipyImpedanceStep()
    window = [payload(seq) for seq in range(WINDOW)]
    reps = 400
    return statistics.median(cpu_seconds(lambda: [peer.measure(window) for _ in range(reps)]) / reps * 1e6
                             for _ in range(RUNS))


def peer_step_us_per_sample(messages) -> float:
    def run():
        peer = ScipyImpedanceStep()
        for payloads, _ in messages:
            peer.on_message(payloads)
    return statistics.median(cpu_seconds(run) for _ in range(RUNS)) / (len(messages) * SAMPLES_PER_MESSAGE) * 1e6


def module_figures(bench: str) -> dict:
    out = subprocess.run([bench, "--benchmark_format=json", f"--benchmark_repetitions={RUNS}",
                          "--benchmark_report_aggregates_only=true"], check=True, capture_output=True,
                         text=True).stdout
    medians = {b["run_name"].split("/")[0]: b for b in json.loads(out)["benchmarks"]
               if b.get("aggregate_name") == "median"}
    to_us = {"ns": 1e-3, "us": 1.0, "ms": 1e3}
    return {name: b["cpu_time"] * to_us[b["time_unit"]] for name, b in medians.items()}


def main() -> None:
    schema = load_schema()
    messages = [([payload(s + k) for k in range(SAMPLES_PER_MESSAGE)], s)
                for s in range(0, 32 * WINDOW, SAMPLES_PER_MESSAGE)]

    peer = ScipyImpedanceStep()
    expected = [v for v in (peer.on_message(p) for p, _ in messages) if v is not None]
    np.testing.assert_allclose(module_tables(schema, messages, 4), expected[:4], rtol=1e-4)

    module = module_figures(sys.argv[1])
    window_module, window_peer = module["BM_MeasureOneChipWindow"], peer_window_us()
    step_module = module["BM_StepPerMessage"] / SAMPLES_PER_MESSAGE
    step_peer = peer_step_us_per_sample(messages)
    print("impedance step, one window of 250 frames for one chip (CPU us, median of 5):")
    print(f"  module {window_module:9.1f}   numpy/scipy peer {window_peer:9.1f}   "
          f"peer/module {window_peer / window_module:6.1f}x")
    print("whole step at 2,000 samples/s (CPU us per sample; share of one core):")
    print(f"  module {step_module:9.3f} ({step_module * RATE_HZ / 1e4:.3f} %)   "
          f"numpy/scipy peer {step_peer:9.3f} ({step_peer * RATE_HZ / 1e4:.3f} %)   "
          f"peer/module {step_peer / step_module:6.1f}x")


if __name__ == "__main__":
    main()
