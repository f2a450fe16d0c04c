"""The picture of the streams: three panels sharing the time axis, units on the axes, the input
named in the title, PNGs of the requested size from the call and from python3 -m trivox.plot."""

import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import trivox
from conftest import EXAMPLE_WAV, require

require("matplotlib")


def png_size(path):
    """Width and height from the PNG's IHDR chunk, read without an image library."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


@pytest.fixture(scope="module")
def example_features():
    x, fs = trivox.read_wav(EXAMPLE_WAV)
    features = trivox.analyze(x, fs)
    features.source = str(EXAMPLE_WAV)
    return features


@pytest.mark.parametrize("size_px", [(1200, 900), (640, 480)])
def test_example_drawn_to_a_png_of_the_requested_size(example_features, tmp_path, size_px):
    path = tmp_path / "example.png"
    assert trivox.plot(example_features, path, size_px=size_px) == path
    assert png_size(path) == size_px


def test_panels_share_time_and_carry_units(example_features):
    figure = trivox.plot(example_features)
    assert EXAMPLE_WAV.name in figure._suptitle.get_text()
    axes = {ax.get_label(): ax for ax in figure.axes}
    envelope, aperiodicity, contour_only = axes["envelope"], axes["aperiodicity"], axes["f0"]
    over_image = axes["f0 over envelope"]
    assert over_image.get_shared_x_axes().joined(over_image, envelope)
    assert over_image.yaxis.get_label_position() == "right"
    assert [ax.get_ylabel() for ax in (envelope, aperiodicity, contour_only, over_image)] == [
        "frequency (Hz)", "frequency (Hz)", "F0 (Hz)", "F0 (Hz)"]
    assert contour_only.get_xlabel() == "time (s)"
    assert all(ax.get_xlim() == envelope.get_xlim() for ax in (aperiodicity, contour_only))
    assert [ax.get_position().x0 for ax in (aperiodicity, contour_only)] == [
        envelope.get_position().x0] * 2
    assert axes["envelope colorbar"].get_ylabel() == "envelope (dB)"
    assert axes["aperiodicity colorbar"].get_ylabel() == "aperiodicity (dB)"
    assert np.array_equal(over_image.lines[0].get_ydata(), contour_only.lines[0].get_ydata(),
                          equal_nan=True)
    # Unvoiced frames are gaps: NaN exactly where F0 is 0.
    drawn = contour_only.lines[0].get_ydata()
    assert np.array_equal(np.isnan(drawn), example_features.f0 == 0)
    assert np.array_equal(drawn[~np.isnan(drawn)], example_features.f0[example_features.f0 > 0])


def run_module(*args):
    return subprocess.run([sys.executable, "-m", "trivox.plot", *map(str, args)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          env=dict(os.environ, MPLBACKEND="Agg"), check=False)


def test_module_draws_a_folder_next_to_it_by_default(example_features, tmp_path):
    folder = tmp_path / "example"
    trivox.save_features(example_features, folder)
    result = run_module(str(folder) + "/")
    assert result.returncode == 0 and result.stderr == "", result.stderr
    assert png_size(tmp_path / "example.png") == (1200, 900)
    result = run_module(folder, tmp_path / "small.png", "--size", "400x300")
    assert result.returncode == 0, result.stderr
    assert png_size(tmp_path / "small.png") == (400, 300)


@pytest.mark.parametrize("args,status,message", [
    (["missing"], 1, "trivox.plot: "),
    (["folder", "out.png", "--size", "12"], 2, "is not WIDTHxHEIGHT"),
])
def test_module_reports_failures(tmp_path, args, status, message):
    result = run_module(*[str(tmp_path / a) if a in ("missing", "folder") else a for a in args])
    assert result.returncode == status and message in result.stderr
