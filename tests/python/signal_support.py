"""Oracles and helpers of the signal-processing tests: scipy's designs and filters, the spectrum
formula in numpy, the streaming filters as transfer functions, and a check
that a call ends in the module's panic."""
from array import array

import numpy as np
from scipy import signal


def panic_text(call) -> str:
    """The text of the panic `call` raises (a BaseException that is not an Exception)."""
    try:
        call()
    except Exception as error:  # noqa: BLE001 - a panic is not one of these
        raise AssertionError(f"expected a panic, got {error!r}") from error
    except BaseException as error:  # noqa: B036
        assert type(error).__name__ == "PanicException", repr(error)
        return str(error)
    raise AssertionError("expected a panic, nothing was raised")


def butter(order, fs, btype, *cutoffs):
    return signal.butter(order, cutoffs if len(cutoffs) > 1 else cutoffs[0], btype=btype, output="sos", fs=fs)


def notch(f0, fs, quality):
    return np.concatenate(signal.iirnotch(f0, quality, fs=fs))[None, :]


def zero_phase(sos_list, x):
    """sosfiltfilt with each cascade in turn, as the mains filters chain 50 Hz and 60 Hz."""
    y = np.asarray(x, dtype=np.float64)
    for sos in sos_list:
        y = signal.sosfiltfilt(sos, y)
    return y


def transfer_function(f):
    """(b, a) of a streaming filter object, from its own coefficients: the recurrence
    w0 = x + d·w, y = a·(taps · w) is the direct form II of this transfer function."""
    name = type(f).__name__
    if name in ("LowPassFilter", "HighPassFilter"):
        taps = [1, 2, 1] if name == "LowPassFilter" else [1, -2, 1]
        return f.a * np.array(taps, dtype=float), np.array([1, -f.d1, -f.d2])
    taps = [1, 0, -2, 0, 1] if name == "BandPassFilter" else [1, -f.r, f.s, -f.r, 1]
    return f.a * np.array(taps, dtype=float), np.array([1, -f.d1, -f.d2, -f.d3, -f.d4])


def spectrum_oracle(x, fs):
    """The EEG-range spectrum by its formula: bins labelled k·df below n/2 and (k - n)·df above,
    df = 1 / ((1 / fs) · n), magnitudes |X| / (fs / 2), kept where 0 < f < 80."""
    x = np.asarray(x, dtype=np.float64)
    n = len(x)
    if n == 0:
        return np.array([]), np.array([])
    with np.errstate(divide="ignore", invalid="ignore"):
        df = 1.0 / ((1.0 / np.float64(fs)) * n)
        k = np.arange(n)
        f = np.where(k < n // 2, k * df, (k - n) * df)
        X = np.fft.fft(x)
        magnitude = np.hypot(X.real, X.imag) / (np.float64(fs) / 2)
    keep = (f > 0) & (f < 80)
    return f[keep], magnitude[keep]


def sample_forms(x):
    """The same samples as a list, a tuple, a numpy array and an array('d')."""
    values = [float(v) for v in x]
    return {"list": values, "tuple": tuple(values), "numpy": np.array(values), "array": array("d", values)}


def buffer_forms(x):
    """Arrays that hold the samples in other layouts, each with the floats it holds: float32 ones
    (rounded), which are read as buffers, and ones read item by item (another byte order, a
    stride, integers, half precision)."""
    x = np.asarray(x, dtype=np.float64)
    x32 = x.astype(np.float32)
    forms = {
        "numpy float32": x32,
        "array('f')": array("f", x32.tolist()),
        "big-endian float64": x.astype(">f8"),
        "strided float64": np.repeat(x, 2)[::2],
        "int64": np.round(x * 100).astype(np.int64),
        "float16": x.astype(np.float16),
    }
    return {name: (form, [float(v) for v in form]) for name, form in forms.items()}


def mains_signal(n, seed=0):
    """Mains hum at 50 and 60 Hz, a 10 Hz rhythm and noise, at 250 samples/s."""
    rng = np.random.default_rng(seed)
    t = np.arange(n) / 250.0
    return (20 * np.sin(2 * np.pi * 50 * t) + 10 * np.sin(2 * np.pi * 60 * t) + 5 * np.sin(2 * np.pi * 10 * t)
            + rng.standard_normal(n))
