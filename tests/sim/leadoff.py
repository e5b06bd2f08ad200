"""The signal the headset reports in lead-off mode.

While a chip's electrodes are driven with the test current, each of that chip's eight channels
carries the test signal at the amplitude its electrode's impedance gives it; the other chips'
channels read 0. Channel c's amplitude (microvolts peak, as the host reads it at gain index 1) is
set through the control channel; at power-on every channel has DEFAULT_AMPLITUDE_UV.

The test signal's frequency follows the lead-off request's `ac_freq`: DC a constant level equal to
the amplitude, AC_7P8HZ 7.8 Hz, AC_31P2HZ 31.2 Hz, AC_Fdr_4 a quarter of the sample rate; sample n
at rate r is amplitude * sin(2 pi f n / r). The converter counts are those values over the step
of gain index 1, rounded.
"""
import math

from .eeg_signal import CHANNELS, CHANNELS_PER_CHIP, afe_payload, microvolts

DEFAULT_AMPLITUDE_UV = 100.0
MICROVOLTS_PER_COUNT = microvolts(1, 1)
AC_FREQUENCIES_HZ = {2: 7.8, 3: 31.2}  # AC_7P8HZ, AC_31P2HZ
DC, FDR_4 = 1, 4


class LeadOffSignal:
    def __init__(self) -> None:
        self.amplitudes_uv = [DEFAULT_AMPLITUDE_UV] * CHANNELS

    def set_amplitudes(self, microvolts_peak: list[float]) -> None:
        if len(microvolts_peak) != CHANNELS:
            raise ValueError(f"{CHANNELS} amplitudes are needed, got {len(microvolts_peak)}")
        self.amplitudes_uv = [float(a) for a in microvolts_peak]

    def payload(self, seq: int, rate_hz: int, chip: int, ac_freq: int) -> bytes:
        """Sample `seq` with `chip` (1..4) under test; no chip (0) reads 0 everywhere."""
        level = _test_signal(seq, rate_hz, ac_freq)
        first = (chip - 1) * CHANNELS_PER_CHIP
        counts = [0] * CHANNELS
        if 1 <= chip <= CHANNELS // CHANNELS_PER_CHIP:
            for c in range(first, first + CHANNELS_PER_CHIP):
                counts[c] = round(self.amplitudes_uv[c] * level / MICROVOLTS_PER_COUNT)
        return afe_payload(counts)


def _test_signal(seq: int, rate_hz: int, ac_freq: int) -> float:
    """The test signal at unit amplitude."""
    if ac_freq == DC:
        return 1.0
    frequency = rate_hz / 4 if ac_freq == FDR_4 else AC_FREQUENCIES_HZ.get(ac_freq, 0.0)
    return math.sin(2 * math.pi * frequency * seq / rate_hz)
