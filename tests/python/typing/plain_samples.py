"""The signal functions and filters as a program uses them where numpy is not installed: samples
in lists and arrays of the standard library. Type-checked, never run."""
import array

import zento_sdk as z


def spectrum(samples: list[float], doubles: array.array[float]) -> float:
    cleaned = z.remove_env_noise(samples, 0) + z.apply_eeg_filter(doubles, 1) + z.apply_bandpass_filter(samples, 2)
    filtered = z.SosFilter.create_band_pass(4, 250.0, 1.0, 40.0).apply(cleaned) + z.LowPassFilter(250.0, 40.0).filter(doubles)
    freqs, magnitudes = z.calculate_fft_data(filtered, 250.0)
    return sum(freqs) + sum(magnitudes)
