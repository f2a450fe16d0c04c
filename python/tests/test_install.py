"""cmake --install puts the package into the prefix's site-packages folder, where it imports and
analyses as the package of the build folder does."""

import os
import subprocess
import sys
import sysconfig

import numpy as np

import trivox
from conftest import BINARY_DIR, EXAMPLE_WAV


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
