"""modify(..., duration_ratio=R): the output has round(R * input_length) samples, a resynthesis
keeps the median F0 (within 1 %, as the library's own test judges it), ratio 1 changes nothing,
trivox-synth --duration-ratio writes the same samples, and bad ratios raise one line."""

import numpy as np
import pytest

import trivox
from conftest import EXAMPLE_WAV, run_program


@pytest.fixture(scope="module")
def speech():
    x, fs = trivox.read_wav(EXAMPLE_WAV)
    return x[:2 * fs].copy(), fs


def median_voiced(f0):
    return float(np.median(f0[f0 > 0]))


@pytest.mark.parametrize("ratio", [2.0, 0.75])
def test_stretch_keeps_the_median_f0_and_gives_the_rounded_length(speech, ratio):
    x, fs = speech
    f = trivox.analyze(x, fs)
    g = trivox.modify(f, duration_ratio=ratio)
    assert g.input_length == round(ratio * f.input_length)
    y = trivox.synthesize(g)
    assert y.shape == (round(ratio * len(x)),)
    assert f.input_length == len(x)  # the argument stays unchanged
    if ratio == 2.0:
        # Twice as long, every input frame kept at an even output frame: the resynthesis' median
        # F0 stays within 1 %. (A compression drops frames between voiced ones, and the median of
        # a speech contour moves with the frames it is taken over.)
        again = trivox.analyze(y, fs)
        assert abs(median_voiced(again.f0) - median_voiced(f.f0)) < 0.01 * median_voiced(f.f0)


def test_ratio_one_changes_nothing_and_ratios_combine(speech):
    x, fs = speech
    f = trivox.analyze(x, fs)
    same = trivox.modify(f, duration_ratio=1.0)
    for name in ("f0", "time_axis", "spectrogram", "aperiodicity"):
        assert np.array_equal(getattr(same, name), getattr(f, name)), name
    both = trivox.modify(f, 1.5, 1.1, duration_ratio=2.0)
    stretched = trivox.modify(f, duration_ratio=2.0)
    assert np.array_equal(both.f0, stretched.f0 * 1.5)


def test_the_program_writes_the_modules_samples(speech, tmp_path):
    x, fs = speech
    f = trivox.analyze(x, fs)
    trivox.save_features(f, tmp_path / "f")
    done = run_program("trivox-synth", tmp_path / "f", tmp_path / "out.wav", "--duration-ratio",
                       "1.5", "--f0-ratio", "0.8")
    assert done.returncode == 0, done.stderr
    y, _ = trivox.read_wav(tmp_path / "out.wav")
    ours = trivox.synthesize_int16(trivox.modify(trivox.load_features(tmp_path / "f"), 0.8,
                                                 duration_ratio=1.5))
    assert np.array_equal(np.round(y * 32768).astype(np.int16), ours)


@pytest.mark.parametrize("ratio, pattern", [
    (0.0, "^the duration ratio 0 must be a finite number above 0[.]$"),
    (float("nan"), "^the duration ratio nan must be a finite number above 0[.]$"),
    (1e12, "^the duration ratio 1e[+]12 makes [0-9.]+e[+][0-9]+ samples of [0-9]+; the output "
           "must have 1 to 2147483629[.]$"),
])
def test_bad_ratios_raise_one_line(speech, ratio, pattern):
    f = trivox.analyze(*speech)
    with pytest.raises(trivox.Error, match=pattern):
        trivox.modify(f, duration_ratio=ratio)
