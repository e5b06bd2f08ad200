"""The filter classes: SosFilter and NotchFilter against scipy's designs and sosfiltfilt, the four
streaming filters against their transfer functions, and the arguments each refuses."""
import math

import numpy as np
import pytest
from scipy import signal

from signal_support import (butter, buffer_forms, mains_signal, notch, panic_text, sample_forms, transfer_function,
                            zero_phase)
from zento_sdk import _zento_sdk as m

SOS_FACTORIES = [
    (m.SosFilter.create_low_pass, "lowpass", (30.0,)),
    (m.SosFilter.create_high_pass, "highpass", (1.0,)),
    (m.SosFilter.create_band_pass, "bandpass", (8.0, 13.0)),
    (m.SosFilter.create_band_stop, "bandstop", (49.0, 51.0)),
]


@pytest.mark.parametrize("factory, btype, cutoffs", SOS_FACTORIES, ids=[f[1] for f in SOS_FACTORIES])
@pytest.mark.parametrize("order, fs", [(1, 250.0), (2, 500.0), (4, 250.0), (5, 1000.0), (8, 333.3)])
def test_sos_filter_is_sosfiltfilt_of_scipys_design(factory, btype, cutoffs, order, fs):
    sos = butter(order, fs, btype, *cutoffs)
    x = mains_signal(400, seed=order)
    np.testing.assert_allclose(factory(order, fs, *cutoffs).apply(x), signal.sosfiltfilt(sos, x), rtol=0, atol=1e-10)


@pytest.mark.parametrize("f0, fs, quality", [(50.0, 250.0, 30.0), (60.0, 500.0, 30.0), (50.0, 250.0, 10.0),
                                             (50.0, 300.0, 10.0), (12.5, 1000.0, 2.0)])
def test_notch_filter_is_sosfiltfilt_of_iirnotch_with_the_given_quality(f0, fs, quality):
    x = mains_signal(300)
    np.testing.assert_allclose(m.NotchFilter(f0, fs, quality).apply(x), zero_phase([notch(f0, fs, quality)], x),
                               rtol=0, atol=1e-10)


def test_notch_quality_matters_at_the_tabled_rates_too():
    # A notch made with quality 10 is wider than one with quality 30, at 250 Hz as elsewhere.
    x = mains_signal(300)
    for fs in (250.0, 300.0):
        assert m.NotchFilter(50.0, fs, 10.0).apply(x) != m.NotchFilter(50.0, fs, 30.0).apply(x)


# The shortest signal each accepts is one longer than the odd extension it adds at each end.
@pytest.mark.parametrize("make, padlen", [
    (lambda: m.NotchFilter(50.0, 250.0, 30.0), 9),
    (lambda: m.SosFilter.create_low_pass(4, 250.0, 30.0), 15),
    (lambda: m.SosFilter.create_band_pass(4, 250.0, 8.0, 13.0), 27),
    (lambda: m.SosFilter.create_low_pass(3, 250.0, 30.0), 12),
], ids=["notch", "order-4 low-pass", "order-4 band-pass", "order-3 low-pass"])
def test_zero_phase_apply_needs_a_signal_longer_than_the_padding(make, padlen):
    f = make()
    for length in (0, 1, padlen):
        assert "padding" in panic_text(lambda: f.apply([1.0] * length))
    assert len(f.apply([1.0] * (padlen + 1))) == padlen + 1
    # The padding is what scipy uses: it refuses the same lengths.
    with pytest.raises(ValueError):
        signal.sosfiltfilt(butter(4, 250.0, "lowpass", 30.0), np.ones(15))


@pytest.mark.parametrize("form", ["list", "tuple", "numpy", "array"])
def test_every_sequence_form_gives_the_same_result(form):
    x = mains_signal(100)
    expected = m.SosFilter.create_band_pass(4, 250.0, 8.0, 13.0).apply(x.tolist())
    assert m.SosFilter.create_band_pass(4, 250.0, 8.0, 13.0).apply(sample_forms(x)[form]) == expected
    assert m.NotchFilter(50.0, 250.0, 30.0).apply(sample_forms(x)[form]) == m.NotchFilter(50.0, 250.0, 30.0).apply(x.tolist())


@pytest.mark.parametrize("form", list(buffer_forms([0.0])))
def test_other_array_layouts_give_the_result_of_the_floats_they_hold(form):
    samples, values = buffer_forms(mains_signal(60))[form]
    f = m.SosFilter.create_low_pass(4, 250.0, 30.0)
    assert f.apply(samples) == f.apply(values)
    assert m.LowPassFilter(250.0, 30.0).filter(samples) == m.LowPassFilter(250.0, 30.0).filter(values)


@pytest.mark.parametrize("call, error, text", [
    (lambda: m.SosFilter(), TypeError, None),
    (lambda: m.SosFilter.create_low_pass(-1, 250.0, 30.0), OverflowError, "out of range integral type conversion"),
    (lambda: m.SosFilter.create_low_pass(2 ** 32, 250.0, 30.0), OverflowError, "out of range integral type conversion"),
    (lambda: m.SosFilter.create_low_pass(0, 250.0, 30.0), ValueError, "order must be from 1 to 64"),
    (lambda: m.SosFilter.create_band_stop(65, 250.0, 49.0, 51.0), ValueError, "order must be from 1 to 64"),
    (lambda: m.SosFilter.create_high_pass(4, "fast", 1.0), TypeError, "argument 'fs'"),
    (lambda: m.SosFilter.create_low_pass(4, 250.0, 30.0).apply("12345678901234567"), TypeError,
     "argument 'signal': 'str' object cannot be taken as a sequence"),
    (lambda: m.SosFilter.create_low_pass(4, 250.0, 30.0).apply([1.0] * 20 + ["x"]), TypeError, "argument 'signal'"),
    (lambda: m.SosFilter.create_low_pass(4, 250.0, 30.0).apply(5), TypeError, "argument 'signal'"),
    (lambda: m.NotchFilter(50.0, None, 30.0), TypeError, "argument 'fs'"),
    (lambda: m.LowPassFilter(250.0), TypeError, None),
    (lambda: m.BandStopFilter(250.0, 49.0, 51.0).filter("abc"), TypeError,
     "argument 'iter': 'str' object cannot be taken as a sequence"),
    (lambda: m.HighPassFilter(250.0, 1.0).apply("1.0"), TypeError, "argument 'input'"),
])
def test_argument_errors(call, error, text):
    with pytest.raises(error) as raised:
        call()
    if text is not None:
        assert text in str(raised.value)


@pytest.mark.parametrize("factory, cutoffs", [
    (m.SosFilter.create_low_pass, (0.0,)),
    (m.SosFilter.create_low_pass, (125.0,)),
    (m.SosFilter.create_high_pass, (math.nan,)),
    (m.SosFilter.create_band_pass, (13.0, 8.0)),
    (m.SosFilter.create_band_pass, (8.0, 8.0)),
    (m.SosFilter.create_band_stop, (49.0, 130.0)),
])
def test_refused_designs_panic(factory, cutoffs):
    assert panic_text(lambda: factory(4, 250.0, *cutoffs)) == "Failed to design filter"


# --- the streaming filters ---

STREAMING = [
    (lambda: m.LowPassFilter(250.0, 30.0), "low-pass"),
    (lambda: m.HighPassFilter(250.0, 1.0), "high-pass"),
    (lambda: m.BandPassFilter(250.0, 8.0, 13.0), "band-pass"),
    (lambda: m.BandStopFilter(250.0, 49.0, 51.0), "band-stop"),
]


@pytest.mark.parametrize("make", [s[0] for s in STREAMING], ids=[s[1] for s in STREAMING])
def test_streaming_filter_is_its_transfer_function_fed_in_any_pieces(make):
    x = mains_signal(500)
    b, a = transfer_function(make())
    expected = signal.lfilter(b, a, x)

    f = make()
    got = f.filter(x[:100]) + f.filter([]) + [f.apply(v) for v in x[100:103]] + f.filter(x[103:])
    np.testing.assert_allclose(got, expected, rtol=1e-9, atol=1e-9)
    assert f.w0 == f.w1


def test_streaming_coefficients():
    low = m.LowPassFilter(250.0, 30.0)
    assert (low.a, low.d1, low.d2) == pytest.approx((0.0913149004358, 0.982405793108, -0.347665394852), abs=1e-12)
    assert low.filter([1.0, 1.0, 1.0]) == pytest.approx([0.0913149004358, 0.363652988493, 0.690767373404], abs=1e-12)
    high = m.HighPassFilter(250.0, 1.0)
    assert (high.a, high.d1, high.d2) == pytest.approx((0.982385438526, 1.96446058021, -0.965081173899), abs=1e-11)
    band = m.BandPassFilter(250.0, 8.0, 13.0)
    assert (band.a, band.d1, band.d2, band.d3, band.d4) == pytest.approx(
        (0.00362168151493, 3.69765597106, -5.24706082661, 3.38267073095, -0.837181651256), abs=1e-11)
    stop = m.BandStopFilter(250.0, 49.0, 51.0)
    assert (stop.a, stop.r, stop.s) == pytest.approx((0.965080986345, 1.23645846433, 2.38220738351), abs=1e-11)


@pytest.mark.parametrize("make, settles_at", [(STREAMING[0][0], 1.0), (STREAMING[1][0], 0.0),
                                              (STREAMING[2][0], 0.0), (STREAMING[3][0], 1.0)],
                         ids=[s[1] for s in STREAMING])
def test_a_constant_settles_at_the_dc_gain(make, settles_at):
    assert make().filter([1.0] * 5000)[-1] == pytest.approx(settles_at, abs=1e-9)


def test_empty_filter_leaves_the_state_and_attributes_are_read_only():
    f = m.BandStopFilter(250.0, 49.0, 51.0)
    f.filter([1.0, 2.0, 3.0])
    state = [f.w0, f.w1, f.w2, f.w3, f.w4]
    assert f.filter([]) == []
    assert [f.w0, f.w1, f.w2, f.w3, f.w4] == state
    for name in ("a", "d1", "w0", "r", "s"):
        with pytest.raises(AttributeError):
            setattr(f, name, 0.0)
    assert [f.w0, f.w1, f.w2, f.w3, f.w4] == state


@pytest.mark.parametrize("cls", [m.BandPassFilter, m.BandStopFilter])
@pytest.mark.parametrize("fl, fu", [(13.0, 8.0), (50.0, 50.0)])
def test_band_edges_out_of_order_panic(cls, fl, fu):
    assert panic_text(lambda: cls(250.0, fl, fu)) == \
        "ERROR: Lower half-power frequency is smaller than higher half-power frequency"


def test_nan_band_edges_pass_the_order_check():
    assert math.isnan(m.BandPassFilter(250.0, math.nan, 13.0).a)


def test_reentrant_use_is_refused_and_leaves_the_state_alone():
    f = m.LowPassFilter(250.0, 30.0)
    f.filter([1.0, 2.0])
    before = (f.w0, f.w1, f.w2)

    class Sneaky:
        def __float__(self):
            return f.apply(1.0)

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        f.filter([Sneaky()])
    assert (f.w0, f.w1, f.w2) == before


def test_class_shapes():
    assert m.SosFilter.__doc__ is None
    assert m.SosFilter.create_band_pass.__text_signature__ == "(order, fs, lowcut, highcut)"
    assert m.SosFilter.apply.__text_signature__ == "($self, signal)"
    assert m.NotchFilter.__text_signature__ == "(f0, fs, quality)"
    assert m.LowPassFilter.__text_signature__ == "(fs, fl)"
    assert m.HighPassFilter.__text_signature__ == "(fs, fu)"
    assert m.BandStopFilter.__text_signature__ == "(fs, fl, fu)"
    assert m.BandPassFilter.filter.__text_signature__ == "($self, iter)"
    assert m.BandPassFilter.apply.__text_signature__ == "($self, input)"
    assert m.LowPassFilter.__module__ == "builtins"
    assert m.NotchFilter.__module__ == "zento_sdk._zento_sdk"
