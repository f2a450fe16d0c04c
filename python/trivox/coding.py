"""Coded features: the envelope as a mel-cepstrum and the aperiodicity as band levels, a few dozen
numbers per frame, as trivox-analyze --compact writes them.

    coded = trivox.encode(features)             # CodedFeatures: mcep, bap, f0, ...
    features = trivox.decode(coded)             # Features that trivox.synthesize takes
    trivox.save_compact(coded, "c/", dtype="float32")
    coded = trivox.load_compact("c/")

The mel-cepstrum mcep[i, 0 ... order] of frame i holds the log amplitude of the envelope on the
all-pass warped axis (gamma 0, constant alpha): 0.5 * ln P(w) = mcep[i, 0] + sum over m of
mcep[i, m] * cos(m * b(w)), b(w) = w + 2 atan(alpha sin w / (1 - alpha cos w)), as SPTK's mgc2sp
decodes it. bap[i, j] is the mean aperiodicity level in dB over band j, octaves down from fs / 2
(edges band_edges_hz). The defaults come from the sampling frequency (0.41, 42 and 5 bands at
16 kHz; 0.55, 60 and 7 bands at 44.1 and 48 kHz).
"""

from dataclasses import dataclass, field
from typing import Optional, Tuple

import numpy as np

from . import _trivox


@dataclass
class CodedFeatures:
    """Features with the envelope and aperiodicity coded: plain NumPy arrays and numbers, so the
    record pickles and travels between processes as it is.

    fs (Hz), frame_period_ms, fft_size, input_length (samples), f0 (Hz per frame, 0 unvoiced),
    time_axis (s per frame), alpha, order, band_edges_hz (bands + 1 edges), mcep (frames x
    (order + 1)), bap (frames x bands, dB), noise_state (four words or None), f0_floor_hz,
    f0_ceil_hz, source (the file or folder the streams came from)."""

    fs: int
    frame_period_ms: float
    fft_size: int
    input_length: int
    f0: np.ndarray
    time_axis: np.ndarray
    alpha: float
    order: int
    band_edges_hz: np.ndarray
    mcep: np.ndarray
    bap: np.ndarray
    noise_state: Optional[Tuple[int, int, int, int]] = None
    f0_floor_hz: float = 80.0
    f0_ceil_hz: float = 800.0
    source: str = field(default="")

    @property
    def frame_count(self):
        return int(np.shape(self.f0)[0])

    @property
    def band_count(self):
        return int(np.shape(self.band_edges_hz)[0]) - 1


def _require_coded(coded):
    if not isinstance(coded, CodedFeatures):
        raise TypeError(f"expected a trivox.CodedFeatures record, not {type(coded).__name__} "
                        "(trivox.encode codes a trivox.Features record)")


def encode(features, order=None, alpha=None, bands=None):
    """Codes a trivox.Features record: order (1 ... fft_size / 8), alpha (-0.9 ... 0.9) and bands
    (1 ... log2(fft_size) - 3) override the rate's defaults. Returns a CodedFeatures record. Raises
    trivox.Error for features that cannot be synthesized or an option out of its range."""
    return CodedFeatures(*_trivox._encode(features, order, alpha, bands))


def decode(coded):
    """Decodes a CodedFeatures record into a trivox.Features record that trivox.synthesize takes.
    Raises trivox.Error naming the field for a record whose tables disagree with its parameters."""
    _require_coded(coded)
    return _trivox._decode(coded)


def load_compact(dir):
    """Reads and checks a compact folder (mcep.npy, bap.npy, f0.npy, time_axis.npy, meta.json), as
    trivox-synth reads it. Raises trivox.Error naming the file and the problem."""
    return CodedFeatures(*_trivox._load_compact(dir))


def save_compact(coded, dir, *, dtype="float64"):
    """Writes a compact folder as trivox-analyze --compact does; dtype "float32" stores f0, mcep
    and bap rounded to float32, "float16" stores mcep and bap rounded to the nearest IEEE half
    (ties to even; NumPy reads them as float16) and f0 as float32. A table value a half cannot
    hold (magnitude 65520 or more) raises trivox.Error naming it. The folder appears only once
    every file is complete."""
    _require_coded(coded)
    _trivox._save_compact(coded, dir, dtype)
