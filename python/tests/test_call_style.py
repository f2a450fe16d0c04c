"""The module's call style: rates as whole floats, int32 and multichannel signals, real names and
types in help(), FileNotFoundError for every missing path, write_wav's formats and clipping
warning, and thread counts for every long call."""

import struct
import warnings

import numpy as np
import pytest

import trivox
from conftest import EXAMPLE_WAV, wav_int16_samples


@pytest.fixture(scope="module")
def short_signal():
    """Half a second of the example recording: its float64 samples and the int16 ones."""
    x16 = wav_int16_samples(EXAMPLE_WAV)[32000:40000].copy()
    return x16 / 32768.0, x16, 16000


def same_analysis(a, b):
    return (np.array_equal(a.f0, b.f0) and np.array_equal(a.spectrogram, b.spectrogram)
            and np.array_equal(a.aperiodicity, b.aperiodicity) and a.noise_state == b.noise_state)


def pcm_wav(path, samples, fs, bits):
    """A WAV file of integer PCM samples (frames x channels, or 1-D), written byte by byte."""
    samples = np.asarray(samples)
    frames = samples.reshape(len(samples), -1)
    channels = frames.shape[1]
    data = frames.astype(f"<i{bits // 8}").tobytes()
    block = channels * bits // 8
    header = (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
              struct.pack("<IHHIIHH", 16, 1, channels, fs, fs * block, block, bits) + b"data" +
              struct.pack("<I", len(data)))
    path.write_bytes(header + data)
    return path


@pytest.mark.parametrize("fs", [16000.0, np.float64(16000), np.float32(16000), np.int32(16000)],
                         ids=["float", "float64", "float32", "int32"])
def test_rate_of_a_whole_value_is_accepted_in_any_number_type(short_signal, fs):
    x, _, rate = short_signal
    assert same_analysis(trivox.analyze(x, fs), trivox.analyze(x, rate))


@pytest.mark.parametrize("fs,pattern", [
    (16000.5, "fs must be an integer number of Hz, not 16000.5"),
    (float("nan"), "fs must be an integer number of Hz, not nan"),
    (float("inf"), "fs must be an integer number of Hz, not inf"),
    # A count just past 32 bits in full, a huge one in short (1e300 wrote all 301 digits).
    (4294967296.0, "fs 4294967296 Hz is beyond the range of a 32-bit count"),
    (1e300, r"^fs 1e\+300 Hz is beyond the range of a 32-bit count[.]$"),
    (10**100, r"^fs 1[.]000e\+100 Hz is beyond the range of a 32-bit count[.]$"),
    (-4 * 10**40 - 5, r"^fs -4[.]000e\+40 Hz is beyond the range of a 32-bit count[.]$"),
    ("16000", "fs must be an integer number of Hz"),
])
def test_rates_without_a_whole_value_are_refused(short_signal, fs, pattern):
    with pytest.raises(trivox.Error, match=pattern):
        trivox.analyze(short_signal[0], fs)


def test_int32_samples_are_scaled_as_the_reader_scales_a_32_bit_file(short_signal, tmp_path):
    _, x16, fs = short_signal
    # Distinct low bits, so that a scale of 2^31 - 1 or a cast through int16 would show.
    x32 = x16.astype(np.int32) * 65536 + np.arange(len(x16), dtype=np.int32) % 65536
    read, _ = trivox.read_wav(pcm_wav(tmp_path / "x32.wav", x32, fs, 32))
    assert np.array_equal(read, x32 / 2.0**31)
    assert same_analysis(trivox.analyze(x32, fs), trivox.analyze(read, fs))
    assert same_analysis(trivox.analyze(x32[::-1].copy()[::-1], fs), trivox.analyze(read, fs))


@pytest.fixture(scope="module")
def stereo(short_signal, tmp_path_factory):
    """Two different channels as an (n, 2) int16 array and as a 16-bit stereo WAV file."""
    _, x16, fs = short_signal
    right = np.roll(x16, 37) // 2
    frames = np.stack([x16, right], axis=1)
    return frames, pcm_wav(tmp_path_factory.mktemp("stereo") / "stereo.wav", frames, fs, 16), fs


@pytest.mark.parametrize("channel", [None, 0, 1, 2])
@pytest.mark.parametrize("dtype", ["int16", "float64", "float32 fortran"])
def test_two_dimensional_signals_take_a_channel_or_the_mean_as_the_reader(stereo, channel, dtype):
    frames, path, fs = stereo
    signal = {"int16": frames, "float64": frames / 32768.0,
              "float32 fortran": np.asfortranarray(frames / np.float32(32768.0))}[dtype]
    read, _ = trivox.read_wav(path, channel=channel)
    if channel is None or channel == 0:
        assert np.array_equal(read, (frames[:, 0] / 32768.0 + frames[:, 1] / 32768.0) / 2)
    else:
        assert np.array_equal(read, frames[:, channel - 1] / 32768.0)
    assert same_analysis(trivox.analyze(signal, fs, channel=channel), trivox.analyze(read, fs))


@pytest.mark.parametrize("signal,channel,pattern", [
    ("stereo", 3, r"channel 3 was asked for; x has 2 channels\."),
    ("mono", 2, r"channel 2 was asked for; x has 1 channel\."),
    ("stereo", -1, "channel -1 must be None or 0"),
    ("no channels", None, "x has no channels"),
    ("3-D", None, "x must be a 1-D array; this one has 3 dimensions"),
])
def test_missing_channels_are_refused(stereo, signal, channel, pattern):
    frames, _, fs = stereo
    x = {"stereo": frames, "mono": frames[:, 0], "no channels": np.zeros((8000, 0)),
         "3-D": frames.reshape(-1, 2, 2)}[signal]
    with pytest.raises(trivox.Error, match=pattern):
        trivox.analyze(x, fs, channel=channel)


CALLS = ["analyze", "modify", "synthesize", "synthesize_int16", "read_wav", "write_wav",
         "load_features", "save_features"]


@pytest.mark.parametrize("name", CALLS + ["Features.__init__", "Features.copy"])
def test_help_shows_parameter_names_and_types(name):
    call = trivox
    for part in name.split("."):
        call = getattr(call, part)
    signature = call.__doc__.splitlines()[0]
    assert signature.startswith(name.split(".")[-1] + "(")
    assert "handle" not in signature and "arg0" not in signature, signature


def test_signatures_state_the_types_and_the_library_defaults():
    first_lines = {name: getattr(trivox, name).__doc__.splitlines()[0] for name in CALLS}
    assert first_lines["analyze"].startswith(
        "analyze(x: numpy.ndarray, fs: float, *, frame_period_ms: float = 5.0, "
        "f0_floor_hz: float = 80.0, f0_ceil_hz: float = 800.0")
    assert "threads: Optional[int] = None, f0_method: str = 'palix'" in first_lines["analyze"]
    assert first_lines["analyze"].endswith("channel: Optional[int] = None) -> trivox.Features")
    assert first_lines["modify"].startswith("modify(features: trivox.Features, f0_ratio: ")
    assert "*, threads: Optional[int] = None" in first_lines["synthesize"]
    assert "subtype: str = 'PCM_16'" in first_lines["write_wav"]
    assert "calling thread" not in trivox.analyze.__doc__


@pytest.fixture(scope="module")
def short_features(short_signal):
    x, _, fs = short_signal
    return trivox.analyze(x, fs)


MISSING_PATHS = [
    ("read_wav", lambda f, d: trivox.read_wav(d / "missing.wav")),
    ("load_features", lambda f, d: trivox.load_features(d / "missing")),
    ("write_wav", lambda f, d: trivox.write_wav(d / "no-folder" / "out.wav", [0.0] * 8, 8000)),
    ("save_features", lambda f, d: trivox.save_features(f, d / "no-folder" / "out")),
]


@pytest.mark.parametrize("name,call", MISSING_PATHS, ids=[m[0] for m in MISSING_PATHS])
def test_a_missing_path_raises_file_not_found(short_features, tmp_path, name, call):
    with pytest.raises(FileNotFoundError, match="missing|no-folder"):
        call(short_features, tmp_path)
    assert list(tmp_path.iterdir()) == []


# Each subtype's full scale: PCM stores s * (2^(b-1) - 1) truncated toward zero and clipped, and
# the reader divides by 2^(b-1); FLOAT stores float32.
def stored(y, subtype):
    if subtype == "FLOAT":
        return y.astype(np.float32).astype(np.float64)
    bits = {"PCM_16": 16, "PCM_24": 24}[subtype]
    top = 2.0 ** (bits - 1)
    return np.clip(np.trunc(y * (top - 1)), -top, top - 1) / top


FORMATS = [(ext, subtype) for ext, magic in [(".wav", b"RIFF"), (".WAV", b"RIFF"),
                                               (".flac", b"fLaC"), (".aiff", b"FORM"),
                                               (".aif", b"FORM")]
           for subtype in ("PCM_16", "PCM_24", "FLOAT") if not (ext == ".flac" and subtype == "FLOAT")]
MAGIC = {".wav": b"RIFF", ".flac": b"fLaC", ".aiff": b"FORM", ".aif": b"FORM"}


@pytest.mark.parametrize("ext,subtype", FORMATS)
def test_write_wav_follows_the_extension_and_the_subtype(tmp_path, ext, subtype):
    rng = np.random.default_rng(5)
    y = np.concatenate([rng.uniform(-0.99, 0.99, 3000), [0.0, 1.0 - 2**-20, -1.0, 0.5]])
    path = tmp_path / f"out{ext}"
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no clipping, so no warning
        trivox.write_wav(path, y, 22050.0, subtype=subtype)
    assert path.read_bytes()[:4] == MAGIC[ext.lower()]
    read, fs = trivox.read_wav(path)
    assert fs == 22050
    assert np.array_equal(read, stored(y, subtype))


@pytest.mark.parametrize("name,path,subtype,pattern", [
    ("another audio format", "out.mp3", "PCM_16",
     r"\.mp3 files cannot be written; write \.wav, \.flac, \.aif or \.aiff"),
    ("float in FLAC", "out.flac", "FLOAT", "FLAC holds integer samples only"),
    ("unknown subtype", "out.wav", "PCM_32", 'subtype "PCM_32" must be'),
])
def test_write_wav_refuses_what_it_cannot_write(tmp_path, name, path, subtype, pattern):
    with pytest.raises(trivox.Error, match=pattern):
        trivox.write_wav(tmp_path / path, np.zeros(100), 8000, subtype=subtype)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("subtype,clipped,bits", [("PCM_16", 3, "16"), ("PCM_24", 3, "24"),
                                                  ("FLOAT", 0, None)])
def test_write_wav_warns_of_clipped_samples_as_the_programs_report_them(tmp_path, subtype,
                                                                        clipped, bits):
    # 1.0 scales to the top value exactly and is not clipped; 1.5, -1.01 and 2.0 are.
    y = np.array([0.0, 1.0, -1.0, 1.5, -1.01, 2.0, 0.25])
    path = tmp_path / "loud.wav"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        trivox.write_wav(path, y, 8000, subtype=subtype)
    messages = [str(w.message) for w in caught]
    if clipped:
        assert messages == [f"{path}: {clipped} samples clipped at {bits}-bit full scale"]
        assert issubclass(caught[0].category, UserWarning)
    else:
        assert messages == []
    assert np.array_equal(trivox.read_wav(path)[0], stored(y, subtype))


def test_int_samples_in_other_subtypes_are_scaled_by_their_full_scale(tmp_path):
    x16 = np.array([0, 1, -1, 12345, -32768, 32767], dtype=np.int16)
    x32 = x16.astype(np.int32) * 65536
    for name, samples in (("x16", x16), ("x32", x32)):
        trivox.write_wav(tmp_path / f"{name}.wav", samples, 8000, subtype="PCM_24")
        read, _ = trivox.read_wav(tmp_path / f"{name}.wav")
        assert np.array_equal(read, stored(x16 / 32768.0, "PCM_24")), name


@pytest.mark.parametrize("threads", [None, 1, 3])
def test_modify_and_synthesize_give_the_same_result_for_every_thread_count(short_features,
                                                                          threads):
    reference = trivox.modify(short_features, 1.2, 0.9)
    modified = trivox.modify(short_features, 1.2, 0.9, threads=threads)
    assert np.array_equal(modified.spectrogram, reference.spectrogram)
    assert np.array_equal(trivox.synthesize(modified, threads=threads),
                          trivox.synthesize(reference))
    assert np.array_equal(trivox.synthesize_int16(modified, threads=threads),
                          trivox.synthesize_int16(reference))


@pytest.mark.parametrize("threads", [0, -1, 1025])
@pytest.mark.parametrize("call", ["analyze", "modify", "synthesize"])
def test_thread_counts_outside_the_library_rule_are_refused(short_signal, short_features,
                                                            threads, call):
    x, _, fs = short_signal
    run = {"analyze": lambda: trivox.analyze(x, fs, threads=threads),
           "modify": lambda: trivox.modify(short_features, 1.1, threads=threads),
           "synthesize": lambda: trivox.synthesize(short_features, threads=threads)}[call]
    with pytest.raises(trivox.Error, match=f"the thread count {threads} must be from 1 to 1024"):
        run()
