"""cmake --install and pip install put the package where the interpreter finds it, and it imports
and analyses there as the package of the build folder does."""

import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import numpy as np
import pytest

import trivox
from conftest import BINARY_DIR, EXAMPLE_WAV, SOURCE_DIR


def test_installed_package_imports_from_the_prefix_site_packages(tmp_path):
    cmake = os.environ.get("TRIVOX_CMAKE", "cmake")
    result = subprocess.run([cmake, "--install", str(BINARY_DIR), "--prefix", str(tmp_path)],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False)
    assert result.returncode == 0, result.stderr
    site = sysconfig.get_path("platlib", "posix_prefix",
                              {"platbase": str(tmp_path), "base": str(tmp_path)})
    script = ("import sys, numpy, trivox; x, fs = trivox.read_wav(sys.argv[1]); "
              "numpy.save(sys.argv[2], trivox.analyze(x, fs).spectrogram); print(trivox.__file__)")
    env = dict(os.environ, PYTHONPATH=site)
    result = subprocess.run([sys.executable, "-c", script, str(EXAMPLE_WAV),
                             str(tmp_path / "spectrogram.npy")], cwd=tmp_path,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                            check=False)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == os.path.join(site, "trivox", "__init__.py")
    x, fs = trivox.read_wav(EXAMPLE_WAV)
    assert np.array_equal(np.load(tmp_path / "spectrogram.npy"), trivox.analyze(x, fs).spectrogram)


def copy_of_the_sources(destination):
    """The repository without its build folders and history, as a fresh clone has it."""
    ignored = shutil.ignore_patterns(".git", "build", "build-*", "out", "*.egg-info",
                                     "__pycache__")
    shutil.copytree(SOURCE_DIR, destination, ignore=ignored)
    return destination


def test_pip_install_builds_the_module_for_the_interpreter_of_a_venv(tmp_path):
    """The README's recipe, offline: a venv that sees the system's packages, and pip install
    --no-build-isolation from a copy of the sources. The installed module analyses as this one
    does, and python -m trivox.plot of the venv draws a folder."""
    if importlib.util.find_spec("venv") is None or importlib.util.find_spec("pip") is None:
        if os.environ.get("CI") == "true":
            raise AssertionError("CI needs python3-venv and python3-pip")
        pytest.skip("this interpreter lacks venv or pip (python3-venv, python3-pip)")
    sources = copy_of_the_sources(tmp_path / "trivox")
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True,
                   stdin=subprocess.DEVNULL, capture_output=True)
    python = str(venv / "bin" / "python")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env["CMAKE_BUILD_PARALLEL_LEVEL"] = "4"
    result = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                             "--no-cache-dir", "."], cwd=sources, env=env,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    script = ("import sys, numpy, trivox; x, fs = trivox.read_wav(sys.argv[1]); f = "
              "trivox.analyze(x, fs); numpy.save(sys.argv[2], f.spectrogram); "
              "trivox.save_features(f, sys.argv[3]); print(trivox.__file__)")
    result = subprocess.run([python, "-c", script, str(EXAMPLE_WAV), str(tmp_path / "s.npy"),
                             str(tmp_path / "folder")], cwd=tmp_path, env=env,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False)
    assert result.returncode == 0, result.stderr
    assert Path(result.stdout.strip()).is_relative_to(venv)
    x, fs = trivox.read_wav(EXAMPLE_WAV)
    assert np.array_equal(np.load(tmp_path / "s.npy"), trivox.analyze(x, fs).spectrogram)
    if importlib.util.find_spec("matplotlib") is not None:
        result = subprocess.run([python, "-m", "trivox.plot", str(tmp_path / "folder")],
                                cwd=tmp_path, env=dict(env, MPLBACKEND="Agg"),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                check=False)
        assert result.returncode == 0, result.stderr
        assert (tmp_path / "folder.png").stat().st_size > 0
