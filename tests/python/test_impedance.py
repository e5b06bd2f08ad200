"""The impedance step through the module, fed by a parser with lead-off frames that numpy builds:
each chip's eight impedances are the formula's, computed from the test signal filtered as scipy
filters it, within 0.1 %; the loop visits the four chips in turn; callbacks may reset from inside;
a measurement that does not fit the headset's rate is warned of."""
import logging

import numpy as np
import pytest
import scipy.signal as ss

from client_support import run
from data_support import DATA_LOGGER, eeg_config_frame
from impedance_support import RATE_HZ, MICROVOLTS_PER_COUNT, ImpedanceTables, leadoff_frames, leadoff_counts
from zento_kernel_support import wait_until
import zento_sdk as z
from zento_sdk import _zento_sdk as m

WINDOW = 250
# member name: test current in microamperes
CURRENT_UA = {"Cur6nA": 0.006, "Cur24nA": 0.024, "Cur6uA": 6.0, "Cur24uA": 24.0}
# The impedance chain of one channel: the 50 Hz and 60 Hz band-stops, then the 30-32 Hz band-pass.
CHAIN = [ss.butter(2, band, btype, fs=RATE_HZ) for band, btype in
         (([49, 51], "bandstop"), ([59, 61], "bandstop"), ([30, 32], "bandpass"))]


def chain_gain_at(f_hz: float) -> float:
    return float(np.prod([abs(ss.freqz(b, a, [f_hz], fs=RATE_HZ)[1][0]) for b, a in CHAIN]))


class Oracle:
    """Each channel's filters with their running state, as scipy runs them."""

    def __init__(self) -> None:
        self.state = {}

    def filter(self, channel: int, x: np.ndarray) -> np.ndarray:
        states = self.state.setdefault(channel, [np.zeros(max(len(a), len(b)) - 1) for b, a in CHAIN])
        for i, (b, a) in enumerate(CHAIN):
            x, states[i] = ss.lfilter(b, a, x, zi=states[i])
        return x

    def impedance(self, channel: int, microvolts: np.ndarray, current_ua: float) -> float:
        y = self.filter(channel, microvolts)
        return np.sqrt(np.mean(y ** 2)) * np.sqrt(2) / current_ua / 1000 - 10


@pytest.fixture
def tables():
    # The banks' state runs on from one window to the next: every test starts from zero state.
    m.set_env_noise_cfg(m.NoiseTypes.FIFTY_AND_SIXTY, float(RATE_HZ))
    collector = ImpedanceTables()
    m.set_imp_data_callback(collector)
    yield collector
    m.set_imp_data_callback(None)


def start_measurement(loop_check: bool, current: str = "Cur6nA") -> None:
    """Resets the lead-off state through a client that was never connected: the reset happens at
    the call, and its chip switches fail without a trace."""
    client = z.ZentoClient("127.0.0.1", 9)
    with pytest.raises(RuntimeError, match="No active connection"):
        run(client.start_leadoff_check, loop_check, z.LeadOffFreq.Ac31p2hz, getattr(z.LeadOffCurrent, current))


def decoded(counts: np.ndarray) -> np.ndarray:
    """The microvolts the module decodes at gain index 1: float32 of the count times the step."""
    return (counts.astype(np.float64) * MICROVOLTS_PER_COUNT).astype(np.float32).astype(np.float64)


@pytest.mark.parametrize("current", CURRENT_UA)
def test_each_chip_reads_the_formula_of_its_filtered_test_signal(sim_schema, parser, tables, current):
    start_measurement(True, current)
    oracle = Oracle()
    rng = np.random.default_rng(13)
    seq = 0
    for cycle, chip in enumerate([1, 2, 3, 4, 1]):
        # Peaks that put every impedance between about 10 and 70 kilo-ohm, far from 0.
        low = 20 * CURRENT_UA[current] * 1000
        peaks = rng.uniform(low, 4 * low, 32)
        counts = leadoff_counts(seq, WINDOW, peaks)
        for frame in leadoff_frames(sim_schema, chip, seq, counts):
            parser.receive_data(frame)
        seq += WINDOW
        got_chip, table = tables.wait(cycle + 1)[cycle]
        assert got_chip == chip
        block = range(8 * (chip - 1), 8 * chip)
        uv = decoded(counts)
        expected = [oracle.impedance(k, uv[:, k], CURRENT_UA[current]) for k in block]
        np.testing.assert_allclose([table[k] for k in block], expected, rtol=1e-3)


def test_a_filtered_peak_of_100_microvolts_at_6_na_reads_6_6667_kilo_ohm(sim_schema, parser, tables):
    start_measurement(False)
    # The peak that leaves the filters at 100 uV; after the first window the filters have settled.
    peaks = np.full(32, 100 / chain_gain_at(31.2))
    for window in range(3):
        for frame in leadoff_frames(sim_schema, 1, window * WINDOW,
                                    leadoff_counts(window * WINDOW, WINDOW, peaks)):
            parser.receive_data(frame)
    chip, table = tables.wait(3)[-1]
    assert chip == 1
    np.testing.assert_allclose(table[:8], 100 / 0.006 / 1000 - 10, rtol=1e-3)
    assert table[8:] == [0.0] * 24


def test_callbacks_may_empty_the_windows_and_restart_from_inside(sim_schema, parser, tables):
    start_measurement(True)
    seen = []

    def callback(chip, values):
        seen.append(chip)
        m.clear_imp_eeg_buffers()
        m.set_cfg(250, 100, 250)
        if len(seen) == 1:
            start_measurement(True)  # back to Chip1
        tables(chip, values)

    m.set_imp_data_callback(callback)
    counts = leadoff_counts(0, WINDOW, np.full(32, 200.0))
    for window in (1, 2):
        for frame in leadoff_frames(sim_schema, 1, 0, counts):
            parser.receive_data(frame)
        tables.wait(window)
    assert seen == [1, 1]


# The calls the Warn names: only those that fix what is wrong.
BOTH_CALLS = ("set_env_noise_cfg(noise_type, 1000) and set_cfg(eeg_buffer_len, imu_buffer_len, 1000) for filters at "
              "the headset's rate and a window of one second")
FILTER_CALL = "set_env_noise_cfg(noise_type, 1000) for filters at the headset's rate"
WINDOW_CALL = "set_cfg(eeg_buffer_len, imu_buffer_len, 1000) for a window of one second"

# the rate the headset reports, the rate of the filters, the window in frames, and the Warn
RATE_CASES = {
    "at the filters' rate": ("EEG_SR_250Hz", 250.0, 250, None),
    "1000 Hz data, 250 Hz filters": ("EEG_SR_1000Hz", 250.0, 250, (1000, 250, 250, 0.25, BOTH_CALLS)),
    "1000 Hz data, 250 Hz filters, a window of a second": ("EEG_SR_1000Hz", 250.0, 1000,
                                                           (1000, 250, 1000, 1, FILTER_CALL)),
    "1000 Hz filters, a quarter-second window": ("EEG_SR_1000Hz", 1000.0, 250, (1000, 1000, 250, 0.25, WINDOW_CALL)),
    "1000 Hz filters and a window of a second": ("EEG_SR_1000Hz", 1000.0, 1000, None),
}


@pytest.mark.parametrize("reported, fs, window, warned", RATE_CASES.values(), ids=RATE_CASES)
def test_a_measurement_that_does_not_fit_the_headsets_rate_is_warned_of_once(sim_schema, parser, tables, caplog,
                                                                              reported, fs, window, warned):
    caplog.set_level(logging.WARNING, logger=DATA_LOGGER)
    parser.receive_data(eeg_config_frame(sim_schema, freq=getattr(sim_schema, reported)))
    m.set_env_noise_cfg(m.NoiseTypes.FIFTY_AND_SIXTY, fs)
    m.set_cfg(250, 100, window)
    start_measurement(False)
    for first in (0, window):
        for frame in leadoff_frames(sim_schema, 1, first, leadoff_counts(first, window, np.full(32, 200.0))):
            parser.receive_data(frame)
    tables.wait(2)

    def warnings():
        return [r.getMessage() for r in caplog.records if r.name == DATA_LOGGER and r.levelno == logging.WARNING]

    if warned is None:
        assert warnings() == []
    else:
        rate, filters, frames, seconds, calls = warned
        # Logged on a data worker: the record reaches Python through the log bridge's own thread.
        expected = [
            f"Impedance values will be wrong: the headset's data come at {rate} Hz, the impedance filters are "
            f"built for {filters} Hz and a window of {frames} frames holds {seconds} s of data. Call {calls}"]
        assert wait_until(lambda: warnings() == expected, 30), warnings()
