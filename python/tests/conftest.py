"""Shared fixtures: the built programs, the bundled example, the shared recordings, and scratch
folders. CTest sets TRIVOX_BINARY_DIR, TRIVOX_SOURCE_DIR and TRIVOX_SHARED_DIR."""

import importlib
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(os.environ.get("TRIVOX_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BINARY_DIR = Path(os.environ.get("TRIVOX_BINARY_DIR", SOURCE_DIR / "build" / "release"))
SHARED_DIR = Path(os.environ.get("TRIVOX_SHARED_DIR", SOURCE_DIR.parent / "shared"))
EXAMPLE_WAV = SOURCE_DIR / "examples" / "librivox_ss0870_16k.wav"
IN_CI = os.environ.get("CI") == "true"
STREAMS = ("f0", "time_axis", "spectrogram", "aperiodicity")


def require(module_name):
    """The module, or a skip naming it; under CI a missing module fails the test."""
    try:
        return importlib.import_module(module_name)
    except ImportError:
        if IN_CI:
            raise
        pytest.skip(f"this interpreter lacks {module_name}")


def program(name):
    path = BINARY_DIR / name
    if not path.exists():
        pytest.fail(f"{path} is missing: build the release build first")
    return str(path)


def run_program(name, *args):
    """Runs a built program with no terminal on standard input; returns the completed process."""
    return subprocess.run([program(name), *map(str, args)], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, check=False)


def analyze_with_program(wav, folder):
    Path(folder).parent.mkdir(parents=True, exist_ok=True)
    result = run_program("trivox-analyze", wav, folder)
    assert result.returncode == 0, result.stderr
    return folder


def folder_arrays(folder):
    return {name: np.load(Path(folder) / f"{name}.npy") for name in STREAMS}


def wav_int16_samples(path):
    """The samples of a canonical 16-bit mono WAV file, read from its bytes after the 44-byte
    header without the module's reader."""
    data = Path(path).read_bytes()
    assert data[:4] == b"RIFF" and data[36:40] == b"data"
    return np.frombuffer(data[44:], dtype="<i2")


@pytest.fixture
def shared_recordings():
    """A 16 kHz and a 44.1 kHz recording from the shared test data."""
    wanted = [SHARED_DIR / "testdata" / "16000" / "m01_cmu_goforward.wav",
              SHARED_DIR / "testdata" / "44100" / "f01_alsa_front_center.wav"]
    missing = [str(p) for p in wanted if not p.exists()]
    if missing:
        if IN_CI:
            pytest.fail(f"CI needs the shared recordings: {', '.join(missing)}")
        pytest.skip(f"the shared recordings are not in {SHARED_DIR / 'testdata'}")
    return wanted


@pytest.fixture
def example_wav():
    assert EXAMPLE_WAV.exists(), f"{EXAMPLE_WAV} is missing from the repository"
    return EXAMPLE_WAV


def pytest_configure(config):
    # Debian's tornado warns about its own event loop set-up when distributed starts a cluster.
    config.addinivalue_line("filterwarnings",
                            "ignore:make_current is deprecated:DeprecationWarning")
