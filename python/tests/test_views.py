"""The arrays of a record view the library's own values: no copy is made when an analysis or a
folder becomes a Features record, the four arrays share one owner that lives as long as any of
them does, and copies made on request own their values."""

import gc
import pickle

import numpy as np
import pytest

import trivox
from conftest import EXAMPLE_WAV

STREAMS = ("f0", "time_axis", "spectrogram", "aperiodicity")


@pytest.fixture(scope="module")
def signal():
    x, fs = trivox.read_wav(EXAMPLE_WAV)
    return x[:fs // 2].copy(), fs


def analysed(signal):
    return trivox.analyze(*signal)


def loaded(signal, tmp_path):
    trivox.save_features(trivox.analyze(*signal), tmp_path / "f")
    return trivox.load_features(tmp_path / "f")


@pytest.mark.parametrize("make", [analysed, loaded])
def test_arrays_view_one_owner_without_a_copy(signal, tmp_path, make):
    f = make(signal, tmp_path) if make is loaded else make(signal)
    arrays = [getattr(f, name) for name in STREAMS]
    owners = {id(a.base) for a in arrays}
    assert len(owners) == 1, "the four streams should share one owner"
    for name, a in zip(STREAMS, arrays):
        assert not a.flags.owndata and a.flags.c_contiguous and a.flags.writeable, name
        assert np.shares_memory(a, getattr(f, name)), name
    assert f.spectrogram.shape == (f.frame_count, f.fft_size // 2 + 1)


def test_views_outlive_the_record_and_edits_reach_the_synthesis(signal):
    f = trivox.analyze(*signal)
    expected = f.copy()
    assert not any(np.shares_memory(getattr(f, n), getattr(expected, n)) for n in STREAMS)
    view = f.spectrogram[10:20]
    aperiodicity = f.aperiodicity
    del f
    gc.collect()
    # Fresh allocations would reuse a freed block; the views must still read the record.
    scratch = [np.full(expected.spectrogram.shape, -1.0) for _ in range(4)]
    assert np.array_equal(view, expected.spectrogram[10:20])
    assert np.array_equal(aperiodicity, expected.aperiodicity)
    del scratch

    g = trivox.analyze(*signal)
    g.spectrogram[:, :] *= 0.25  # in place, through the view
    quieter = expected.copy()
    quieter.spectrogram = expected.spectrogram * 0.25
    assert np.array_equal(trivox.synthesize(g), trivox.synthesize(quieter))


def test_pickled_and_modified_records_hold_the_same_values(signal):
    f = trivox.analyze(*signal)
    back = pickle.loads(pickle.dumps(f))
    for name in STREAMS:
        assert np.array_equal(getattr(back, name), getattr(f, name)), name
    up = trivox.modify(f, f0_ratio=1.5)
    assert not np.shares_memory(up.spectrogram, f.spectrogram)
    assert np.array_equal(up.f0, f.f0 * 1.5)
