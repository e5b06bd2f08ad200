"""Streams EEG from the bundled headset simulator and prints a live summary.

    PYTHONPATH=build/python /usr/bin/python3 examples/demo.py [--seconds 5] [--rate 1000] [--gain 6] [--edf DIR]

It starts the simulator (tests/sim) on 127.0.0.1, connects with ZentoClient, asks for the device
information and the battery level, starts the stream, prints one line a second (sample rate,
sequence continuity, amplitude of a few channels; a last shorter window when the duration has a
fraction) and a per-channel table at the end, and disconnects. With --edf it also records the
stream to an EDF+ file in DIR and says where.
"""
import argparse
import asyncio
import json
import math
import sys
import threading
import time
import typing
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from sim.harness import SimulatorProcess  # noqa: E402

import zento_sdk as z  # noqa: E402

CHANNELS = 32
SHOWN = (0, 3, 7, 15, 31)  # channels of the one-line summary (0-based)
RATES = {250: z.EegSampleRate.SR_250Hz, 500: z.EegSampleRate.SR_500Hz,
         1000: z.EegSampleRate.SR_1000Hz, 2000: z.EegSampleRate.SR_2000Hz}
GAINS = {1: z.EegSignalGain.GAIN_1, 2: z.EegSignalGain.GAIN_2, 4: z.EegSignalGain.GAIN_4,
         6: z.EegSignalGain.GAIN_6, 8: z.EegSignalGain.GAIN_8, 12: z.EegSignalGain.GAIN_12,
         24: z.EegSignalGain.GAIN_24}


class StreamSummary:
    """Fed by the EEG callback (on a worker thread); read once a second by the printer."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self.total = 0
        self.missing = 0
        self.repeated = 0
        self.last_seq = None
        self._window_samples = 0
        self._window_peak = [0.0] * CHANNELS
        self.peak = [0.0] * CHANNELS

    def on_batch(self, batch: dict[str, typing.Any]) -> None:
        cols = batch["cols"]
        values = batch["channels"]
        with self._lock:
            for i, seq in enumerate(batch["sequence_numbers"]):
                if self.last_seq is not None:
                    step = (seq - self.last_seq) % 2 ** 32
                    if step == 0 or step > 2 ** 31:
                        self.repeated += 1
                    else:
                        self.missing += step - 1
                self.last_seq = seq
                row = values[i * cols:(i + 1) * cols]
                for c, v in enumerate(row[:CHANNELS]):
                    if abs(v) > self._window_peak[c]:
                        self._window_peak[c] = abs(v)
            self.total += len(batch["sequence_numbers"])
            self._window_samples += len(batch["sequence_numbers"])

    def take_window(self) -> tuple[int, list[float]]:
        """Samples and per-channel peaks since the last call."""
        with self._lock:
            samples, peaks = self._window_samples, self._window_peak
            self._window_samples, self._window_peak = 0, [0.0] * CHANNELS
            self.peak = [max(a, b) for a, b in zip(self.peak, peaks)]
            return samples, peaks


def on_message(replies: list[typing.Any], device_id: str, text: str) -> None:
    """Device replies arrive as JSON; the demo keeps the device and hardware information."""
    body = json.loads(text).get("Mcu2App", {})
    for key in ("deviceInfo", "hwInfo"):
        if key in body:
            replies.append(body[key])


async def stream(port: int, seconds: float, rate_hz: int, gain: int, edf_dir: str | None) -> StreamSummary:
    summary = StreamSummary()
    replies: list[typing.Any] = []
    z.set_eeg_data_callback(summary.on_batch)
    z.set_msg_resp_callback(lambda device_id, text: on_message(replies, device_id, text))
    client = z.ZentoClient("127.0.0.1", port)
    edf_path = None
    try:
        await client.start_stream(z.MessageParser("zento-demo", z.MsgType.Zento), fs=RATES[rate_hz],
                                  gain=GAINS[gain])
        if edf_dir is not None:  # after start_stream: a recording takes the rate the headset reported
            edf_path = z.start_edf_recording(edf_dir, "DEMO", "X", "X", "Simulator")
        await client.get_device_info()
        await client.get_battery_level()
        print(f"Streaming {rate_hz} Hz, gain {gain}, from the simulator on 127.0.0.1:{port}")
        await asyncio.sleep(0.2)
        for info in replies:
            print("  " + ", ".join(f"{k} {v}" for k, v in info.items() if k != "mac"))
        print()
        print("     t   samples/s   sequence        " + "".join(f"ch{c + 1:<7}" for c in SHOWN) + " (peak µV)")
        summary.take_window()  # start the first second now
        began = time.monotonic()
        window_start = 0.0
        for window_end in window_ends(seconds):
            await asyncio.sleep(began + window_end - time.monotonic())
            samples, peaks = summary.take_window()
            rate = round(samples / (window_end - window_start))
            window_start = window_end
            continuity = "continuous" if summary.missing == summary.repeated == 0 else \
                f"{summary.missing} lost, {summary.repeated} repeated"
            print(f"{window_end:>6g}s  {rate:>8}   {continuity:<14}  " + "".join(f"{peaks[c]:<9.1f}" for c in SHOWN))
        await client.stop_eeg_stream()
    finally:
        if edf_path is not None:
            z.stop_edf_recording()
            print(f"\nEDF+ recording written to {edf_path}")
        client.disconnect_tcp_blocking()
        z.set_eeg_data_callback(None)
        z.set_msg_resp_callback(None)
    return summary


def window_ends(seconds: float) -> list[float]:
    """The times the summary lines are printed at: each whole second, and the end."""
    return [float(s) for s in range(1, math.ceil(seconds))] + [seconds]


def positive_seconds(text: str) -> float:
    value = float(text)
    if not (math.isfinite(value) and value > 0):
        raise argparse.ArgumentTypeError(f"must be a positive number of seconds, not {text}")
    return value


def print_channel_table(summary: StreamSummary) -> None:
    print()
    print(f"{summary.total} samples, last sequence number {summary.last_seq}; "
          f"{summary.missing} lost, {summary.repeated} repeated")
    print("Peak amplitude per channel (µV):")
    for first in range(0, CHANNELS, 8):
        print("  " + "  ".join(f"ch{c + 1:>2} {summary.peak[c]:>6.1f}" for c in range(first, first + 8)))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    parser.add_argument("--seconds", type=positive_seconds, default=5.0,
                        help="how long to stream; fractions are honoured")
    parser.add_argument("--rate", type=int, choices=sorted(RATES), default=1000,
                        help="EEG sample rate in Hz")
    parser.add_argument("--gain", type=int, choices=sorted(GAINS), default=6,
                        help="EEG amplifier gain")
    parser.add_argument("--edf", metavar="DIR", default=None,
                        help="also record the stream to an EDF+ file in DIR (one record a second)")
    args = parser.parse_args()
    with SimulatorProcess() as sim:
        summary = asyncio.run(stream(sim.port, args.seconds, args.rate, args.gain, args.edf))
    print_channel_table(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
