"""The signal-processing functions: the eleven bank filters against scipy, set_env_noise_cfg and
what it redesigns (or, for a rate it refuses, leaves alone), parse_eeg_data, and
calculate_fft_data against numpy's FFT."""
import math
import sys
import threading
from array import array

import numpy as np
import pytest

from data_support import numpy_decode, random_payloads
from signal_support import (butter, buffer_forms, mains_signal, notch, panic_text, sample_forms, spectrum_oracle,
                            zero_phase)
from zento_sdk import _zento_sdk as m

NT = m.NoiseTypes


def mains_designs(kind, fs, noise_type):
    """The zero-phase cascades the mains functions run, 50 Hz first."""
    design = {"notch": lambda f0: notch(f0, fs, 30.0),
              "bandstop": lambda f0: butter(4, fs, "bandstop", f0 - 1, f0 + 1)}[kind]
    return [design(f0) for f0, used in ((50, noise_type != NT.SIXTY), (60, noise_type != NT.FIFTY)) if used]


ZERO_PHASE = [
    (m.apply_eeg_sosfiltfilt, lambda fs: [butter(4, fs, "bandpass", 2, 45)], True),
    (m.apply_impendance_sosfiltfilt, lambda fs: [butter(4, fs, "bandpass", 30, 32)], True),
    (m.apply_lowpass_filter, lambda fs: [butter(4, 250.0, "lowpass", 30)], False),
    (m.apply_highpass_filter, lambda fs: [butter(4, 250.0, "highpass", 1)], False),
    (m.apply_bandpass_filter, lambda fs: [butter(4, 250.0, "bandpass", 8, 13)], False),
    (m.apply_bandstop_filter, lambda fs: [butter(4, 250.0, "bandstop", 49, 51)], False),
]


@pytest.mark.parametrize("fs", [250.0, 500.0, 1000.0])
@pytest.mark.parametrize("function, designs, follows_fs", ZERO_PHASE, ids=[z[0].__name__ for z in ZERO_PHASE])
def test_zero_phase_functions_are_sosfiltfilt_of_their_bank(function, designs, follows_fs, fs):
    m.set_env_noise_cfg(NT.FIFTY, fs)
    x = mains_signal(700)
    expected = zero_phase(designs(fs), x)
    np.testing.assert_allclose(function(x, 4), expected, rtol=0, atol=1e-10)
    # Nothing is left behind: the same call gives the same list.
    assert function(x, 4) == function(x, 4)


@pytest.mark.parametrize("noise_type", [NT.FIFTY, NT.SIXTY, NT.FIFTY_AND_SIXTY])
@pytest.mark.parametrize("fs", [250.0, 500.0, 300.0])
@pytest.mark.parametrize("function, kind", [(m.remove_env_noise_notch, "notch"),
                                            (m.remove_env_noise_sosfiltfilt, "bandstop")])
def test_mains_zero_phase_functions_follow_the_noise_type(function, kind, noise_type, fs):
    m.set_env_noise_cfg(noise_type, fs)
    x = mains_signal(600)
    np.testing.assert_allclose(function(x, 0), zero_phase(mains_designs(kind, fs, noise_type), x), rtol=0, atol=1e-10)


def stateful_oracle(x, *designs):
    """The closed-form fourth-order band filters of the stateful banks, in a chain, from rest."""
    y = np.asarray(x, dtype=np.float64)
    for kind, fs, low, high in designs:
        f = (m.BandPassFilter if kind == "bandpass" else m.BandStopFilter)(fs, low, high)
        y = np.asarray(f.filter(y))
    return y


@pytest.mark.parametrize("noise_type, fs", [(NT.FIFTY, 250.0), (NT.SIXTY, 500.0), (NT.FIFTY_AND_SIXTY, 1000.0)])
def test_remove_env_noise_runs_the_mains_band_stops_of_the_noise_type(noise_type, fs):
    m.set_env_noise_cfg(noise_type, fs)
    x = mains_signal(400)
    designs = [("bandstop", fs, f0 - 1, f0 + 1) for f0, used in ((50, noise_type != NT.SIXTY),
                                                               (60, noise_type != NT.FIFTY)) if used]
    np.testing.assert_allclose(m.remove_env_noise(x, 9), stateful_oracle(x, *designs), rtol=0, atol=1e-9)


@pytest.mark.parametrize("function, band", [(m.apply_eeg_filter, (2.0, 45.0)),
                                            (m.apply_impendance_filter, (30.0, 32.0)),
                                            (m.remove_env_noise, None)])
def test_stateful_functions_continue_each_channel_across_calls(function, band):
    x = mains_signal(500)
    whole = function(x, 0)
    if band is not None:
        np.testing.assert_allclose(whole, stateful_oracle(x, ("bandpass", 250.0, *band)), rtol=0, atol=1e-9)
    # Chunks of channel 1, with other channels filtered in between, join into the same output.
    first = function(x[:250], 1)
    function(x, 2)
    assert function([], 1) == []
    assert first + function(x[250:], 1) == whole


def test_set_env_noise_cfg_zeroes_the_state_even_at_the_same_rate():
    x = mains_signal(100)
    fresh = m.apply_eeg_filter(x, 3)
    assert m.apply_eeg_filter(x, 3) != fresh
    m.set_env_noise_cfg(NT.FIFTY_AND_SIXTY, 250.0)
    assert m.apply_eeg_filter(x, 3) == fresh


def test_fixed_banks_keep_their_250_hz_design():
    m.set_env_noise_cfg(NT.SIXTY, 500.0)
    x = mains_signal(300)
    np.testing.assert_allclose(m.apply_bandstop_filter(x, 0), zero_phase([butter(4, 250.0, "bandstop", 49, 51)], x),
                               rtol=0, atol=1e-10)
    np.testing.assert_allclose(m.remove_env_noise_sosfiltfilt(x, 0),
                               zero_phase([butter(4, 500.0, "bandstop", 59, 61)], x), rtol=0, atol=1e-10)


@pytest.mark.parametrize("fs", [100.0, 122.0, 0.0, -250.0, math.nan, math.inf])
def test_a_refused_rate_fails_and_changes_nothing(fs):
    x = mains_signal(200)
    m.set_env_noise_cfg(NT.SIXTY, 500.0)
    first = m.remove_env_noise(x[:100], 0)

    assert panic_text(lambda: m.set_env_noise_cfg(NT.FIFTY, fs)) == "Failed to design filter"

    # Still the 60 Hz filter for 500 Hz, and channel 0's state runs on.
    m_after = m.remove_env_noise(x[100:], 0)
    np.testing.assert_allclose(first + m_after, stateful_oracle(x, ("bandstop", 500.0, 59.0, 61.0)), rtol=0, atol=1e-9)
    np.testing.assert_allclose(m.remove_env_noise_notch(x, 0), zero_phase([notch(60.0, 500.0, 30.0)], x),
                               rtol=0, atol=1e-10)


def test_the_lowest_accepted_rate_is_just_above_122_hz():
    m.set_env_noise_cfg(NT.FIFTY, 122.5)
    x = mains_signal(100)
    np.testing.assert_allclose(m.remove_env_noise_sosfiltfilt(x, 0),
                               zero_phase([butter(4, 122.5, "bandstop", 49, 51)], x), rtol=0, atol=1e-10)


ALL_FILTERS = [m.remove_env_noise, m.remove_env_noise_notch, m.remove_env_noise_sosfiltfilt, m.apply_impendance_filter,
               m.apply_impendance_sosfiltfilt, m.apply_eeg_filter, m.apply_eeg_sosfiltfilt, m.apply_lowpass_filter,
               m.apply_highpass_filter, m.apply_bandpass_filter, m.apply_bandstop_filter]
FILTER_IDS = [f.__name__ for f in ALL_FILTERS]


@pytest.mark.parametrize("function", ALL_FILTERS, ids=FILTER_IDS)
def test_channel_and_data_errors(function):
    x = mains_signal(40).tolist()
    for channel in (32, 1000):
        text = f"index out of bounds: the len is 32 but the index is {channel}"
        assert panic_text(lambda: function(x, channel)) == text
    with pytest.raises(OverflowError):
        function(x, -1)
    with pytest.raises(TypeError, match="^argument 'channel'"):
        function(x, 1.5)
    with pytest.raises(TypeError, match="^argument 'data': 'str' object cannot be taken as a sequence$"):
        function("1" * 40, 0)
    with pytest.raises(TypeError, match="^argument 'data'"):
        function(x[:39] + [None], 0)
    with pytest.raises(TypeError, match="^argument 'data'"):
        function(3.0, 0)
    # A refused call leaves the bank as it was: the later calls see the fresh state.
    m.set_env_noise_cfg(NT.FIFTY_AND_SIXTY, 250.0)
    fresh = function(x, 31)
    m.set_env_noise_cfg(NT.FIFTY_AND_SIXTY, 250.0)
    with pytest.raises(BaseException):
        function(x, 32)
    assert function(x, 31) == fresh


@pytest.mark.parametrize("form", ["tuple", "numpy", "array"])
@pytest.mark.parametrize("function", ALL_FILTERS, ids=FILTER_IDS)
def test_every_sample_form_gives_the_list_result(function, form):
    x = mains_signal(60)
    expected = function(x.tolist(), 5)
    m.set_env_noise_cfg(NT.FIFTY_AND_SIXTY, 250.0)
    got = function(sample_forms(x)[form], 5)
    assert type(got) is list and got == expected


@pytest.mark.parametrize("form", list(buffer_forms([0.0])))
@pytest.mark.parametrize("function", [m.remove_env_noise, m.apply_eeg_filter, m.apply_eeg_sosfiltfilt,
                                      m.remove_env_noise_notch, m.calculate_fft_data], ids=lambda f: f.__name__)
def test_other_array_layouts_give_the_result_of_the_floats_they_hold(function, form):
    array_form, values = buffer_forms(mains_signal(300))[form]
    second = 5 if function is not m.calculate_fft_data else 250.0
    expected = function(values, second)
    m.set_env_noise_cfg(NT.FIFTY_AND_SIXTY, 250.0)
    assert function(array_form, second) == expected


@pytest.mark.parametrize("function", [m.remove_env_noise, m.apply_eeg_sosfiltfilt, m.calculate_fft_data],
                         ids=lambda f: f.__name__)
def test_arrays_of_more_than_one_dimension_are_refused(function):
    with pytest.raises(TypeError, match="^argument 'data'"):
        function(np.ones((2, 300)), 0)


@pytest.fixture
def no_forced_switches():
    """The interpreter lock passes to a waiting thread only when its holder releases it: no
    forced switch after an interval lets another thread in during a native call."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    yield
    sys.setswitchinterval(interval)


LONG_CALLS = {
    "calculate_fft_data prime": (m.calculate_fft_data, 1_000_003, 250.0),
    "calculate_fft_data power of two": (m.calculate_fft_data, 1 << 21, 1000.0),
    "remove_env_noise": (m.remove_env_noise, 2_000_000, 0),
    "apply_eeg_sosfiltfilt": (m.apply_eeg_sosfiltfilt, 1_000_000, 0),
    "remove_env_noise_notch": (m.remove_env_noise_notch, 1_000_000, 0),
}


@pytest.mark.parametrize("function, length, second", LONG_CALLS.values(), ids=LONG_CALLS.keys())
def test_other_threads_run_while_a_signal_function_works(no_forced_switches, function, length, second):
    # The worker tells the main thread it starts, and then checks after each call whether the
    # main thread ran meanwhile: it can only if the call released the interpreter lock. The
    # samples are made beforehand, as numpy releases the lock while it fills large arrays.
    data = mains_signal(length)
    starting, progressed = threading.Event(), threading.Event()
    calls = []

    def worker():
        starting.set()
        while len(calls) < 20 and not progressed.is_set():
            function(data, second)
            calls.append(progressed.is_set())

    thread = threading.Thread(target=worker)
    thread.start()
    starting.wait()
    progressed.set()
    thread.join()
    assert calls[-1], f"no other thread ran during {len(calls)} calls"


@pytest.mark.parametrize("function, padlen", [
    (m.apply_lowpass_filter, 15), (m.apply_highpass_filter, 15), (m.remove_env_noise_notch, 9),
    (m.remove_env_noise_sosfiltfilt, 27), (m.apply_eeg_sosfiltfilt, 27), (m.apply_impendance_sosfiltfilt, 27),
    (m.apply_bandpass_filter, 27), (m.apply_bandstop_filter, 27),
], ids=lambda v: getattr(v, "__name__", str(v)))
def test_zero_phase_functions_need_more_samples_than_the_padding(function, padlen):
    for length in (0, padlen):
        assert "padding" in panic_text(lambda: function([1.0] * length, 0))
    assert len(function([1.0] * (padlen + 1), 0)) == padlen + 1


@pytest.mark.parametrize("function", [m.remove_env_noise, m.apply_eeg_filter, m.apply_impendance_filter])
def test_stateful_functions_take_any_length(function):
    for empty in ([], np.empty(0), array("d")):  # an empty buffer has no data pointer to copy from
        assert function(empty, 5) == []
    assert len(function([1.0], 5)) == 1


def test_set_env_noise_cfg_argument_errors():
    with pytest.raises(TypeError, match="^argument 'noise_type'"):
        m.set_env_noise_cfg(0, 250.0)
    with pytest.raises(TypeError, match="^argument 'fs'"):
        m.set_env_noise_cfg(NT.FIFTY, "250")
    assert m.set_env_noise_cfg(noise_type=NT.SIXTY, fs=250) is None


# --- parse_eeg_data ---

@pytest.mark.parametrize("gain", [getattr(m.EegSignalGain, name) for name in (
    "GAIN_NONE", "GAIN_1", "GAIN_2", "GAIN_4", "GAIN_6", "GAIN_8", "GAIN_12", "GAIN_24")], ids=str)
def test_parse_eeg_data_decodes_a_frame_at_the_gain(gain):
    payload = random_payloads(np.random.default_rng(int(gain)), 1)[0]
    expected = numpy_decode(payload, int(gain)).tolist()
    assert m.parse_eeg_data(payload, gain) == expected
    assert m.parse_eeg_data(bytearray(payload), gain) == expected
    assert m.parse_eeg_data(list(payload), gain) == expected


def test_parse_eeg_data_refusals():
    assert m.parse_eeg_data(b"", m.EegSignalGain.GAIN_24) == []
    assert m.parse_eeg_data(bytes(107), m.EegSignalGain.GAIN_24) == []
    with pytest.raises(TypeError, match="^argument 'data'"):
        m.parse_eeg_data("x" * 108, m.EegSignalGain.GAIN_1)
    with pytest.raises(TypeError, match="^argument 'gain'"):
        m.parse_eeg_data(bytes(108), 1)


# --- calculate_fft_data ---

@pytest.mark.parametrize("n", [250, 256, 1000, 2000, 4097, 65521, 65536, 65537, 100_000, 1 << 20, 1, 2, 3, 127, 161])
@pytest.mark.parametrize("fs", [250.0, 1000.0])
def test_spectrum_matches_numpy(n, fs):
    x = np.random.default_rng(n).standard_normal(n)
    frequencies, magnitudes = m.calculate_fft_data(x, fs)
    want_f, want_m = spectrum_oracle(x, fs)
    assert frequencies == want_f.tolist()
    np.testing.assert_allclose(magnitudes, want_m, rtol=1e-9, atol=0)


@pytest.mark.parametrize("scale", [1e-170, 1e170, 1e300])
def test_magnitudes_of_tiny_and_huge_signals_neither_underflow_nor_overflow(scale):
    x = np.random.default_rng(5).standard_normal(1000) * scale
    frequencies, magnitudes = m.calculate_fft_data(x, 250.0)
    want_f, want_m = spectrum_oracle(x, 250.0)
    assert frequencies == want_f.tolist()
    np.testing.assert_allclose(magnitudes, want_m, rtol=1e-9, atol=0)


@pytest.mark.parametrize("fs", [-250.0, 0.0, math.nan, math.inf])
def test_degenerate_rates_follow_the_formula(fs):
    x = np.random.default_rng(7).standard_normal(300)
    frequencies, magnitudes = m.calculate_fft_data(x, fs)
    want_f, want_m = spectrum_oracle(x, fs)
    assert frequencies == want_f.tolist()
    np.testing.assert_allclose(magnitudes, want_m, rtol=1e-9, atol=0)


def test_sine_amplitude_and_bin_labels():
    amplitude = 3.0
    t = np.arange(250) / 250.0
    frequencies, magnitudes = m.calculate_fft_data(amplitude * np.sin(2 * np.pi * 10 * t), 250.0)
    assert frequencies == [float(k) for k in range(1, 80)]
    assert magnitudes[9] == pytest.approx(amplitude, rel=1e-12)
    assert max(magnitudes[:9] + magnitudes[10:]) < 1e-12

    t = np.arange(500) / 250.0
    frequencies, magnitudes = m.calculate_fft_data(amplitude * np.sin(2 * np.pi * 10 * t), 250.0)
    assert frequencies == [k * 0.5 for k in range(1, 160)]  # 80.0 itself is not kept
    assert magnitudes[19] == pytest.approx(2 * amplitude, rel=1e-12)


@pytest.mark.parametrize("data, fs", [([], 250.0), ([1.0, 2.0, 3.0], 0.0), ([1.0], 250.0), (array("d"), 250.0),
                                      (np.zeros(0), 250.0)])
def test_degenerate_inputs_give_empty_lists(data, fs):
    assert m.calculate_fft_data(data, fs) == ([], [])


@pytest.mark.parametrize("form", ["list", "tuple", "numpy", "array"])
def test_spectrum_sample_forms(form):
    x = np.random.default_rng(3).standard_normal(1000)
    assert m.calculate_fft_data(sample_forms(x)[form], 500.0) == m.calculate_fft_data(x.tolist(), 500.0)


def test_spectrum_lets_go_of_the_array_it_reads_in_place():
    # An array cannot grow while a buffer of it is held.
    samples = array("d", np.random.default_rng(4).standard_normal(300))
    first = m.calculate_fft_data(samples, 250.0)
    samples.append(0.0)
    with pytest.raises(TypeError, match="^argument 'fs'"):
        m.calculate_fft_data(samples, None)
    samples.append(0.0)
    del samples[-2:]
    assert m.calculate_fft_data(samples, 250.0) == first


def test_calculate_fft_data_argument_errors():
    with pytest.raises(TypeError, match="^argument 'data': 'str' object cannot be taken as a sequence$"):
        m.calculate_fft_data("123", 250.0)
    with pytest.raises(TypeError, match="^argument 'fs'"):
        m.calculate_fft_data([1.0], None)


def test_function_shapes():
    for function in ALL_FILTERS:
        assert function.__text_signature__ == "(data, channel)"
    assert m.set_env_noise_cfg.__text_signature__ == "(noise_type, fs)"
    assert m.parse_eeg_data.__text_signature__ == "(data, gain)"
    assert m.calculate_fft_data.__text_signature__ == "(data, fs)"
    order = m.__all__
    assert order[order.index("LslInletConfig") + 1:order.index("LslInletConfig") + 9] == [
        "LowPassFilter", "HighPassFilter", "BandPassFilter", "BandStopFilter",
        "set_env_noise_cfg", "remove_env_noise", "remove_env_noise_notch", "remove_env_noise_sosfiltfilt"]
    assert order[order.index("MessageParser") + 1:order.index("MessageParser") + 3] == ["NotchFilter", "SosFilter"]
    assert order[order.index("get_imu_buffer") + 1:order.index("get_imu_buffer") + 11] == [
        "parse_eeg_data", "calculate_fft_data", "apply_impendance_filter", "apply_impendance_sosfiltfilt",
        "apply_eeg_filter", "apply_eeg_sosfiltfilt", "apply_lowpass_filter", "apply_highpass_filter",
        "apply_bandpass_filter", "apply_bandstop_filter"]
