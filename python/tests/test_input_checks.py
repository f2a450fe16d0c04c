"""Arguments at the Python boundary: every 1-D float or int16 signal is accepted, strided or not,
with the same result as its float64 copy; wrong dimensions, dtypes, values that are not finite and
inputs outside the limits raise ValueError with one line, never a crash."""

import dataclasses
import pickle
import re
import struct
import warnings

import numpy as np
import pytest

import trivox
from conftest import EXAMPLE_WAV, run_program, wav_int16_samples


@pytest.fixture(scope="module")
def short_signal():
    """Half a second of the example recording, as float64 and as its int16 samples."""
    x, fs = trivox.read_wav(EXAMPLE_WAV)
    start = 2 * fs
    x16 = wav_int16_samples(EXAMPLE_WAV)[start:start + fs // 2].copy()
    return x[start:start + fs // 2].copy(), x16, fs


@pytest.fixture(scope="module")
def short_features(short_signal):
    x, _, fs = short_signal
    return trivox.analyze(x, fs)


def strided(x):
    buffer = np.zeros(2 * len(x), dtype=x.dtype)
    buffer[::2] = x
    return buffer[::2]


def reversed_twice(x):
    return x[::-1].copy()[::-1]


ACCEPTED = [
    ("float64 strided", strided),
    ("float64 negative stride", reversed_twice),
    ("big-endian float64", lambda x: x.astype(">f8")),
    ("Python list", lambda x: x.tolist()),
]


@pytest.mark.parametrize("name,convert", ACCEPTED, ids=[a[0] for a in ACCEPTED])
def test_accepted_signal_forms_give_the_float64_result(short_signal, short_features, name,
                                                       convert):
    x, _, fs = short_signal
    features = trivox.analyze(convert(x), fs)
    assert np.array_equal(features.f0, short_features.f0)
    assert np.array_equal(features.spectrogram, short_features.spectrogram)
    assert np.array_equal(features.aperiodicity, short_features.aperiodicity)


def test_float32_signal_is_analysed_as_its_float64_values(short_signal):
    x, _, fs = short_signal
    x32 = x.astype(np.float32)
    assert np.array_equal(trivox.analyze(x32, fs).spectrogram,
                          trivox.analyze(x32.astype(np.float64), fs).spectrogram)


@pytest.mark.parametrize("layout", ["contiguous", "strided", "big-endian"])
def test_int16_samples_are_scaled_as_the_wav_reader_scales_them(short_signal, short_features,
                                                                layout):
    _, x16, fs = short_signal
    converted = {"contiguous": x16, "strided": strided(x16), "big-endian": x16.astype(">i2")}[layout]
    features = trivox.analyze(converted, np.int64(fs))
    assert np.array_equal(features.f0, short_features.f0)
    assert np.array_equal(features.spectrogram, short_features.spectrogram)


def one_line_value_error(call, pattern, sentence=True):
    with pytest.raises(ValueError, match=pattern) as caught:
        call()
    message = str(caught.value)
    assert "\n" not in message and (message.endswith(".") or not sentence), message
    return caught.value


REJECTED_SIGNALS = [
    ("3-D", lambda x: x.reshape(2, 2, -1), 16000, "must be a 1-D array; this one has 3 dimensions"),
    ("scalar", lambda x: x[0], 16000, "this one has 0 dimensions"),
    ("complex", lambda x: x.astype(np.complex128), 16000, "dtype complex128"),
    ("int64", lambda x: (x * 2**31).astype(np.int64), 16000, "dtype int64"),
    ("bool", lambda x: x > 0, 16000, "dtype bool"),
    ("strings", lambda x: np.array(["a", "b"] * 100), 16000, "dtype <U1"),
    ("ragged", lambda x: [[0.0], [0.0, 1.0]], 16000, "cannot be read as a NumPy array"),
    ("NaN", lambda x: np.where(np.arange(len(x)) == 7, np.nan, x), 16000,
     r"not a finite number \(nan at index 7\)"),
    ("infinity", lambda x: np.where(np.arange(len(x)) == 9, -np.inf, x), 16000, "-inf at index 9"),
    ("too short", lambda x: x[:40], 16000, "the analysis needs at least"),
    ("rate too low", lambda x: x, 2000, "2000"),
    ("rate not an integer", lambda x: x, 16000.5, "fs must be an integer number of Hz"),
    ("rate beyond 32 bits", lambda x: x, 2**40, "beyond the range of a 32-bit count"),
]


@pytest.mark.parametrize("name,convert,fs,pattern", REJECTED_SIGNALS,
                         ids=[r[0] for r in REJECTED_SIGNALS])
def test_rejected_signals_raise_one_line_value_errors(short_signal, name, convert, fs, pattern):
    x, _, _ = short_signal
    error = one_line_value_error(lambda: trivox.analyze(convert(x), fs), pattern)
    assert isinstance(error, trivox.Error)


# A bool is a flag, not a count or a quantity, though Python counts it as an int: each keyword
# refuses it with a one-line TypeError naming it, where it was taken for 1 (order=True coded one
# coefficient, threads=True ran one thread, frame_period_ms=True made a 1 ms grid).
BOOL_ARGUMENTS = [
    ("analyze fs", lambda f, x, c: trivox.analyze(x, True), "fs"),
    ("analyze frame_period_ms", lambda f, x, c: trivox.analyze(x, 16000, frame_period_ms=True),
     "frame_period_ms"),
    ("analyze f0_floor_hz", lambda f, x, c: trivox.analyze(x, 16000, f0_floor_hz=np.True_),
     "f0_floor_hz"),
    ("analyze f0_decimation_ratio",
     lambda f, x, c: trivox.analyze(x, 16000, f0_decimation_ratio=True), "f0_decimation_ratio"),
    ("analyze threads", lambda f, x, c: trivox.analyze(x, 16000, threads=True), "threads"),
    ("analyze channel", lambda f, x, c: trivox.analyze(x, 16000, channel=True), "channel"),
    ("analyze robust setting", lambda f, x, c: trivox.analyze(
        x, 16000, f0_method="robust", voicing_threshold_strength=False),
     "voicing_threshold_strength"),
    ("modify f0_ratio", lambda f, x, c: trivox.modify(f, True), "f0_ratio"),
    ("modify duration_ratio", lambda f, x, c: trivox.modify(f, duration_ratio=True),
     "duration_ratio"),
    ("synthesize threads", lambda f, x, c: trivox.synthesize(f, threads=True), "threads"),
    ("encode order", lambda f, x, c: trivox.encode(f, order=True), "order"),
    ("encode alpha", lambda f, x, c: trivox.encode(f, alpha=True), "alpha"),
    ("encode bands", lambda f, x, c: trivox.encode(f, bands=np.True_), "bands"),
    ("decode order", lambda f, x, c: trivox.decode(dataclasses.replace(c, order=True)), "order"),
    ("decode alpha", lambda f, x, c: trivox.decode(dataclasses.replace(c, alpha=False)), "alpha"),
    ("Features frame_period_ms", lambda f, x, c: trivox.Features(
        f.f0, f.spectrogram, f.aperiodicity, f.fs, frame_period_ms=True), "frame_period_ms"),
    ("Features fft_size", lambda f, x, c: trivox.Features(
        f.f0, f.spectrogram, f.aperiodicity, f.fs, fft_size=True), "fft_size"),
    ("read_wav channel", lambda f, x, c: trivox.read_wav(EXAMPLE_WAV, channel=True), "channel"),
]


@pytest.mark.parametrize("name,call,keyword", BOOL_ARGUMENTS, ids=[b[0] for b in BOOL_ARGUMENTS])
def test_bools_are_refused_as_counts_and_quantities(short_signal, short_features, name, call,
                                                    keyword):
    x, _, _ = short_signal
    with pytest.raises(TypeError, match=f"^{keyword} must be ") as caught:
        call(short_features, x, trivox.encode(short_features))
    assert "\n" not in str(caught.value) and "bool" in str(caught.value)


def test_numbers_of_every_numeric_type_are_still_taken(short_signal, short_features):
    """NumPy integers and floats, and ints for quantities, give what the Python numbers give."""
    x, _, fs = short_signal
    plain = trivox.analyze(x, fs, frame_period_ms=5.0, f0_floor_hz=80.0, threads=2)
    numpy_typed = trivox.analyze(x, np.int32(fs), frame_period_ms=np.float32(5),
                                 f0_floor_hz=np.int64(80), threads=np.int8(2))
    assert np.array_equal(plain.f0, numpy_typed.f0)
    coded = trivox.encode(short_features, order=np.int16(20), alpha=np.float64(0.4), bands=3)
    assert (coded.order, coded.alpha, coded.band_count) == (20, 0.4, 3)


def edited(features, **changes):
    copy = features.copy()
    for name, edit in changes.items():
        edit(getattr(copy, name))
    return copy


def set_value(index, value):
    def edit(array):
        array[index] = value
    return edit


REJECTED_EDITS = [
    ("F0 NaN", dict(f0=set_value(3, np.nan)), r"^f0: frame 3 is nan Hz"),
    ("F0 negative", dict(f0=set_value(5, -1.0)), r"^f0: frame 5 is -1 Hz"),
    ("envelope zero", dict(spectrogram=set_value((2, 7), 0.0)), r"^spectrogram: "),
    ("aperiodicity above 1", dict(aperiodicity=set_value((4, 1), 1.5)), r"^aperiodicity: "),
]


@pytest.mark.parametrize("name,changes,pattern", REJECTED_EDITS,
                         ids=[r[0] for r in REJECTED_EDITS])
def test_edited_streams_that_cannot_be_synthesized_raise(short_features, name, changes, pattern):
    features = edited(short_features, **changes)
    for call in (trivox.synthesize, trivox.synthesize_int16, lambda f: trivox.modify(f, 1.1)):
        one_line_value_error(lambda: call(features), pattern)


def test_streams_reshaped_in_place_raise(short_features):
    features = short_features.copy()
    features.spectrogram.shape = (-1,)
    one_line_value_error(lambda: trivox.synthesize(features),
                         "spectrogram must be a 2-D array; this one has 1 dimension")


def test_assigned_streams_are_converted_or_rejected(short_features):
    features = short_features.copy()
    features.f0 = [0] * features.frame_count
    assert features.f0.dtype == np.float64
    with pytest.raises(ValueError, match="f0 must be a 1-D array"):
        features.f0 = np.zeros((2, 2))
    with pytest.raises(ValueError, match="aperiodicity has dtype complex128"):
        features.aperiodicity = features.aperiodicity.astype(complex)


ARRAY_PROBLEMS = [
    ("rows for frames", lambda f: dict(f0=f.f0[:-1]), "^spectrogram: [0-9]+ rows for [0-9]+ frames"),
    ("row width", lambda f: dict(spectrogram=f.spectrogram[:, :-1]), "fft_size"),
    ("frame period", lambda f: dict(frame_period_ms=0.0, input_length=f.input_length),
     "^meta: frame_period_ms 0"),
    ("no length for the grid", lambda f: dict(frame_period_ms=0.0), "^meta: no input_length"),
    ("noise state words", lambda f: dict(noise_state=(1, 2, 3)), "noise_state must be None or"),
    ("noise state range", lambda f: dict(noise_state=(1, 2, 3, 2**32)), "noise_state must hold"),
    ("rate", lambda f: dict(fs=1000), "^meta: sampling_frequency_hz 1000"),
    # What trivox-synth refuses in a folder is refused here, before save_features can write it.
    ("noise state zeros", lambda f: dict(noise_state=(0, 0, 0, 0)),
     "^meta: noise_state is all zeros, a state the generator never reaches"),
    ("floor outside the analysis's range", lambda f: dict(f0_floor_hz=1.0),
     "^meta: f0_floor_hz 1 is not a number from 20 to 2000"),
    ("512 columns", lambda f: dict(spectrogram=f.spectrogram[:, :512],
                                   aperiodicity=f.aperiodicity[:, :512]),
     r"^spectrogram: rows of 512 values fit no fft_size; .* \(here 257 or 513 for fft_size 512 "
     r"or 1024\)"),
]


@pytest.mark.parametrize("name,change,pattern", ARRAY_PROBLEMS, ids=[a[0] for a in ARRAY_PROBLEMS])
def test_features_from_inconsistent_arrays_raise(short_features, name, change, pattern):
    f = short_features
    arguments = dict(f0=f.f0, spectrogram=f.spectrogram, aperiodicity=f.aperiodicity, fs=f.fs)
    arguments.update(change(f))
    one_line_value_error(lambda: trivox.Features(**arguments), pattern)


def test_a_zero_noise_state_set_later_is_refused_before_synthesis_or_saving(short_features,
                                                                            tmp_path):
    features = short_features.copy()
    features.noise_state = (0, 0, 0, 0)
    for call in (trivox.synthesize, lambda f: trivox.save_features(f, tmp_path / "zero")):
        one_line_value_error(lambda: call(features), "^meta: noise_state is all zeros")
    assert not (tmp_path / "zero").exists()


@pytest.mark.parametrize("ratios,pattern", [
    ((-1.0, None), "the F0 ratio -1 must be a finite number of 0 or more"),
    ((None, float("nan")), "the frequency ratio nan must be a finite number"),
    ((float("inf"), None), "the F0 ratio inf"),
])
def test_modification_ratios_that_cannot_be_applied_raise(short_features, ratios, pattern):
    one_line_value_error(lambda: trivox.modify(short_features, *ratios), pattern)


def test_read_wav_reports_the_readers_message(tmp_path):
    broken = tmp_path / "broken.wav"
    broken.write_bytes(b"RIFX" + bytes(60))
    program = run_program("trivox-analyze", broken, tmp_path / "out")
    assert program.returncode == 1
    error = one_line_value_error(lambda: trivox.read_wav(broken), "RIFF error")
    assert f"trivox-analyze: {error}" == program.stderr.strip()
    with pytest.raises(FileNotFoundError, match="File not found"):
        trivox.read_wav(tmp_path / "missing.wav")
    one_line_value_error(lambda: trivox.read_wav(EXAMPLE_WAV, channel=2),
                         "channel 2 was asked for; the file has 1 channel", sentence=False)
    one_line_value_error(lambda: trivox.read_wav(EXAMPLE_WAV, channel=-1), "channel -1 must be")


def canonical_wav(samples, fs, data_size=None):
    """A 16-bit mono WAV file's bytes; data_size replaces the data chunk's size field."""
    data = np.asarray(samples, dtype="<i2").tobytes()
    size = len(data) if data_size is None else data_size
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, fs, 2 * fs, 2, 16) + b"data" +
            struct.pack("<I", size) + data)


def test_read_wav_warns_of_a_data_chunk_shorter_than_its_size(tmp_path):
    samples = (np.arange(3000) % 100 - 50) * 300
    (tmp_path / "short.wav").write_bytes(canonical_wav(samples, 16000, data_size=8000))
    with pytest.warns(UserWarning) as caught:
        x, fs = trivox.read_wav(tmp_path / "short.wav")
    assert [str(w.message) for w in caught] == [
        f"{tmp_path / 'short.wav'}: the file holds 3000 samples; its header announces 4000"]
    assert np.array_equal(x, samples / 32768.0) and fs == 16000
    (tmp_path / "whole.wav").write_bytes(canonical_wav(samples, 16000))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        trivox.read_wav(tmp_path / "whole.wav")


def test_read_wav_refuses_a_header_longer_than_the_analysis_before_reading(tmp_path):
    # One 8-bit sample beyond the longest input, in a sparse file: refused by the header's length
    # instead of reserving 17 GB.
    samples = 2147483630
    header = (b"RIFF" + struct.pack("<I", 36 + samples) + b"WAVEfmt " +
              struct.pack("<IHHIIHH", 16, 1, 1, 16000, 16000, 1, 8) + b"data" +
              struct.pack("<I", samples))
    path = tmp_path / "over.wav"
    with open(path, "wb") as f:
        f.write(header)
        f.truncate(len(header) + samples)
    one_line_value_error(lambda: trivox.read_wav(path),
                         "the input has 2147483630 samples; the analysis handles at most "
                         "2147483629 at 16000 Hz")


def test_write_wav_stores_int16_samples_unchanged_and_floats_truncated(tmp_path):
    x16 = np.array([0, 1, -1, 2, -2, 12345, -12345, 32767, -32768, 32766, -32767], dtype=np.int16)
    trivox.write_wav(tmp_path / "int16.wav", x16, 8000)
    assert np.array_equal(wav_int16_samples(tmp_path / "int16.wav"), x16)
    y = np.array([0.0, 0.5, -0.5, 1.0, -1.0, 1.5, -1.5, 1e-9, -0.99999])
    with pytest.warns(UserWarning, match="float.wav: 2 samples clipped at 16-bit full scale"):
        trivox.write_wav(tmp_path / "float.wav", y[::-1], 8000)
    # s * 32767 truncated toward zero and clipped to the 16-bit range.
    expected = np.clip(np.trunc(y[::-1] * 32767.0), -32768, 32767).astype(np.int16)
    assert np.array_equal(wav_int16_samples(tmp_path / "float.wav"), expected)
    one_line_value_error(lambda: trivox.write_wav(tmp_path / "nan.wav", [0.0, np.nan], 8000),
                         "y has a sample that is not a finite number")
    assert not (tmp_path / "nan.wav").exists()
    with pytest.raises(OSError, match="File cannot be opened"):
        trivox.write_wav(tmp_path, y, 8000)
    with pytest.raises(OSError, match=r"File cannot be opened \(the folder .*missing does not "
                                      r"exist\)\.$"):
        trivox.write_wav(tmp_path / "missing" / "y.wav", y, 8000)
    # WAV bytes never go out under another audio format's name.
    for name in ("y.ogg", "y.MP3"):
        one_line_value_error(lambda: trivox.write_wav(tmp_path / name, y, 8000),
                             "files cannot be written; write .wav, .flac, .aif or .aiff",
                             sentence=False)
    assert not list(tmp_path.glob("y.*"))


def test_feature_folder_errors(short_features, tmp_path):
    # The folder reader's messages name the path and the problem without a final period.
    (tmp_path / "empty").mkdir()
    one_line_value_error(lambda: trivox.load_features(tmp_path / "empty"), "empty",
                         sentence=False)
    (tmp_path / "full").mkdir()
    (tmp_path / "full" / "keep.txt").write_text("mine")
    with pytest.raises(ValueError):
        trivox.save_features(short_features, tmp_path / "full")
    assert [p.name for p in (tmp_path / "full").iterdir()] == ["keep.txt"]


REJECTED_OPTIONS = [
    (dict(frame_period_ms=0.0), "the frame period 0 ms must be a number from 1 to 1000"),
    # The programs' ranges: a 1 us grid ended in a MemoryError, a 1 Hz floor in 65536-point rows.
    (dict(frame_period_ms=1e-3), "the frame period 0.001 ms must be a number from 1 to 1000"),
    (dict(f0_floor_hz=1.0), "the F0 floor 1 Hz must be a number from 20 to 2000"),
    (dict(f0_floor_hz=0.5), "the F0 floor 0.5 Hz"),
    (dict(f0_floor_hz=300.0, f0_ceil_hz=200.0), "the F0 ceiling 200 Hz must lie above"),
    (dict(f0_ceil_hz=9000.0), "the F0 ceiling 9000 Hz"),
    (dict(f0_bands_per_octave=0.5), "the F0 bands per octave 0.5"),
    (dict(f0_decimation_ratio=13), "the F0 decimation ratio 13"),
    (dict(threads=0), "the thread count 0 must be from 1 to 1024"),
    (dict(threads=1025), "the thread count 1025 must be from 1 to 1024"),
    (dict(f0_method="yin"), 'f0_method "yin" must be "palix" or "robust"'),
    (dict(voicing_threshold_strength=0.3),
     'voicing_threshold_strength applies only to f0_method="robust"'),
    # The filter bank is PALIX's: the robust method would ignore its settings.
    (dict(f0_method="robust", f0_bands_per_octave=8.0),
     'f0_bands_per_octave applies only to f0_method="palix"'),
    (dict(f0_method="robust", f0_decimation_ratio=2),
     'f0_decimation_ratio applies only to f0_method="palix"'),
    (dict(subharmonic_cost_per_octave=0.01),
     'subharmonic_cost_per_octave applies only to f0_method="robust"'),
    (dict(f0_method="robust", octave_jump_cost_per_octave=11.0),
     "the robust F0 octave-jump cost 11 must be a number from 0 to 10"),
    (dict(f0_method="robust", voicing_threshold_strength=-0.5),
     "the robust F0 voicing threshold -0.5 must be a number from 0 to 1"),
]


@pytest.mark.parametrize("options,pattern", REJECTED_OPTIONS,
                         ids=[next(iter(o[0])) + str(i) for i, o in enumerate(REJECTED_OPTIONS)])
def test_rejected_analysis_options(short_signal, options, pattern):
    x, _, fs = short_signal
    one_line_value_error(lambda: trivox.analyze(x, fs, **options), pattern)


def test_frame_period_option_sets_the_grid_that_synthesis_and_folders_keep(short_signal,
                                                                         tmp_path):
    x, _, fs = short_signal
    features = trivox.analyze(x, fs, frame_period_ms=10.0, f0_floor_hz=70.0, f0_ceil_hz=400.0)
    # 1 + trunc(duration / 10 ms) frames, frame i at i * 10 ms.
    frames = 1 + (len(x) * 100) // fs
    assert features.frame_count == frames and features.frame_period_ms == 10.0
    assert np.allclose(features.time_axis, np.arange(frames) * 0.010, rtol=0, atol=1e-12)
    trivox.save_features(features, tmp_path / "ten")
    loaded = trivox.load_features(tmp_path / "ten")
    assert loaded.frame_period_ms == 10.0
    assert np.array_equal(trivox.synthesize(loaded), trivox.synthesize(features))
    assert len(trivox.synthesize(features)) == len(x)


UNBUILT_RECORD_USES = [
    ("f0", lambda g: g.f0), ("fs", lambda g: g.fs), ("source", lambda g: g.source),
    ("assign f0", lambda g: setattr(g, "f0", [1.0])), ("repr", repr), ("copy", lambda g: g.copy()),
    ("pickle", lambda g: pickle.dumps(g)), ("synthesize", trivox.synthesize),
    ("modify", trivox.modify), ("save", lambda g: trivox.save_features(g, "unused")),
]


@pytest.mark.parametrize("name,use", UNBUILT_RECORD_USES, ids=[u[0] for u in UNBUILT_RECORD_USES])
def test_record_made_without_its_constructor_raises_instead_of_reading_memory(name, use):
    unbuilt = trivox.Features.__new__(trivox.Features)
    one_line_value_error(lambda: use(unbuilt), "this Features record was never built")


# One sentence per numeric option in analyze's documentation, written from the library's option
# table: "f0_floor_hz: lowest F0 searched, 20 ... 2000 Hz, default 80; ...".
DOC_SENTENCE = re.compile(r"^(\w+): [^\n]*?, (-?[0-9.e+]+) \.\.\. (-?[0-9.e+]+)(?: \w+)?, "
                          r"default (-?[0-9.e+]+)", re.M)

# What each range's edges need of the other options to be checked alone.
RANGE_PARTNERS = {"f0_floor_hz": dict(f0_ceil_hz=20000.0), "f0_ceil_hz": dict(f0_floor_hz=20.0)}


def test_the_documented_ranges_are_the_ones_checked():
    sentences = DOC_SENTENCE.findall(trivox.analyze.__doc__)
    assert {s[0] for s in sentences} >= {"f0_floor_hz", "f0_ceil_hz", "frame_period_ms",
                                         "f0_bands_per_octave", "f0_decimation_ratio"}
    signature = trivox.analyze.__doc__.splitlines()[0]
    for keyword, low, high, default in sentences:
        low, high, default = float(low), float(high), float(default)
        whole = keyword == "f0_decimation_ratio"
        kind = int if whole else float
        step = 1 if whole else 1e-9 * max(1.0, abs(low), abs(high))
        extra = dict(RANGE_PARTNERS.get(keyword, {}))
        if re.search(f"^{keyword}: robust method:", trivox.analyze.__doc__, re.M):
            extra["f0_method"] = "robust"
        for value in (low, high, default):
            trivox._trivox._check_analysis_options(**extra, **{keyword: kind(value)})
        for value in (low - step, high + step):
            with pytest.raises(trivox.Error):
                trivox._trivox._check_analysis_options(**extra, **{keyword: kind(value)})
        match = re.search(keyword + r": \w+ = ([0-9.]+)", signature)
        if match:
            assert float(match.group(1)) == default, keyword
