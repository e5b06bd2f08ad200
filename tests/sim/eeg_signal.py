"""The EEG signal the simulated headset converts, and the AFE payload it travels in.

Channel c (0-based, 0..31) carries a sine of c + 1 Hz whose amplitude is 256 * (c + 1) converter
counts, sampled at the configured rate r:

    count(n, c) = round(256 * (c + 1) * sin(2 * pi * (c + 1) * (n mod r) / r))

where n is the sample's sequence number. The counts do not depend on the gain; the host turns a
count into microvolts with count * (9 / factor) * 2**-24 * 1e6, where factor is 1, 2, 4, 6, 8,
12 or 24 for gain index 1..7 and 6 for any other index. `expected_microvolts` gives that value.

Payload: four chip blocks of 27 bytes; each starts with the status word C0 00 00, followed by the
chip's eight channels as 24-bit two's complement, most significant byte first.
"""
import math
from functools import lru_cache

CHANNELS = 32
CHANNELS_PER_CHIP = 8
PAYLOAD_LEN = 108
STATUS_WORD = b"\xc0\x00\x00"

GAIN_FACTORS = {1: 1, 2: 2, 3: 4, 4: 6, 5: 8, 6: 12, 7: 24}
DEFAULT_GAIN_FACTOR = 6


def amplitude_counts(channel: int) -> int:
    return 256 * (channel + 1)


def frequency_hz(channel: int) -> int:
    return channel + 1


def sample_counts(seq: int, rate_hz: int) -> list[int]:
    phase = 2 * math.pi * (seq % rate_hz) / rate_hz
    return [round(amplitude_counts(c) * math.sin(frequency_hz(c) * phase)) for c in range(CHANNELS)]


def afe_payload(counts: list[int]) -> bytes:
    out = bytearray()
    for chip in range(CHANNELS // CHANNELS_PER_CHIP):
        out += STATUS_WORD
        for count in counts[chip * CHANNELS_PER_CHIP:(chip + 1) * CHANNELS_PER_CHIP]:
            out += (count & 0xFFFFFF).to_bytes(3, "big")
    return bytes(out)


@lru_cache(maxsize=8192)
def _payload_at_phase(phase: int, rate_hz: int) -> bytes:
    return afe_payload(sample_counts(phase, rate_hz))


def sample_payload(seq: int, rate_hz: int) -> bytes:
    """The payload of sample `seq`; the signal repeats every `rate_hz` samples, so it is cached."""
    return _payload_at_phase(seq % rate_hz, rate_hz)


def microvolts(count: int, gain_index: int) -> float:
    factor = GAIN_FACTORS.get(gain_index, DEFAULT_GAIN_FACTOR)
    return count * ((9.0 / factor) * 2.0 ** -24 * 1_000_000.0)


def expected_microvolts(seq: int, rate_hz: int, gain_index: int) -> list[float]:
    return [microvolts(count, gain_index) for count in sample_counts(seq, rate_hz)]
