"""The README's Python example runs as written, from a folder laid out like the repository."""

import os
import re
import shutil
import subprocess
import sys

import numpy as np

import trivox
from conftest import EXAMPLE_WAV, SOURCE_DIR, require, wav_int16_samples


def readme_python_examples():
    text = (SOURCE_DIR / "README.md").read_text()
    section = text.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, flags=re.S)


def test_readme_example_analyses_edits_synthesizes_and_saves(tmp_path):
    require("matplotlib")
    example = readme_python_examples()[0]
    (tmp_path / "examples").mkdir()
    shutil.copy(EXAMPLE_WAV, tmp_path / "examples" / EXAMPLE_WAV.name)
    for run in range(2):  # a second run finds the outputs of the first
        result = subprocess.run([sys.executable, "-c", example], cwd=tmp_path,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                env=dict(os.environ, MPLBACKEND="Agg"), check=False)
        assert result.returncode == 0, result.stderr
    saved = trivox.load_features(tmp_path / "out" / "librivox_flat")
    x, fs = trivox.read_wav(EXAMPLE_WAV)
    analysed = trivox.analyze(x, fs)
    voiced = analysed.f0 > 0
    assert np.array_equal(saved.f0 > 0, voiced)
    # In log frequency every voiced frame lies half as far from 1.5 times the median as it lay
    # from the median; 1e-12 covers the rounding of the square root, the products and the logs.
    median_hz = np.median(analysed.f0[voiced])
    assert np.allclose(np.log(saved.f0[voiced] / (1.5 * median_hz)),
                       0.5 * np.log(analysed.f0[voiced] / median_hz), rtol=0, atol=1e-12)
    assert np.array_equal(wav_int16_samples(tmp_path / "out" / "librivox_flat.wav"),
                          trivox.synthesize_int16(saved))
    assert (tmp_path / "out" / "librivox_flat.png").stat().st_size > 0
