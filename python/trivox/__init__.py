"""trivox: speech analysis into F0, spectral envelope and aperiodicity, pitch and formant
modification, and synthesis, on NumPy arrays.

    import trivox
    x, fs = trivox.read_wav("speech.wav")
    features = trivox.analyze(x, fs)          # Features: f0, spectrogram, aperiodicity, ...
    features.f0[:] *= 1.2                     # edit the contour in place
    y = trivox.synthesize(features)           # float64, full scale +-1
    trivox.write_wav("out.wav", y, fs)

Frame i is centred at i * frame_period_ms milliseconds (5 ms). F0 is in Hz, 0 for unvoiced
frames. Errors in the arguments or the data raise trivox.Error, a ValueError, with the library's
one-line message; an argument of the wrong type (a bool or a string for a number) raises
TypeError. Every call releases the GIL while it computes, so threads analyse files in
parallel.

Coded features (trivox.encode, trivox.decode, trivox.load_compact, trivox.save_compact) hold
the envelope as a mel-cepstrum and the aperiodicity as band levels, as compact folders do.

Submodules, imported on first use: trivox.dask (a corpus on a Dask cluster) and trivox.plot (the
streams drawn with matplotlib; trivox.plot(features, path) is a call as well).
"""

import importlib

from ._trivox import (
    Error,
    Features,
    __version__,
    analyze,
    load_features,
    modify,
    quality,
    read_wav,
    save_features,
    synthesize,
    synthesize_int16,
    write_wav,
)
from .coding import CodedFeatures, decode, encode, load_compact, save_compact

__all__ = [
    "CodedFeatures",
    "Error",
    "Features",
    "analyze",
    "decode",
    "encode",
    "load_compact",
    "load_features",
    "modify",
    "quality",
    "read_wav",
    "save_compact",
    "save_features",
    "synthesize",
    "synthesize_int16",
    "write_wav",
]

_LAZY_SUBMODULES = ("dask", "plot")


def __getattr__(name):
    # dask and matplotlib take a while to import, and are optional: load them on first use.
    if name in _LAZY_SUBMODULES:
        return importlib.import_module(f".{name}", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
