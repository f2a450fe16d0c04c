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
    x, _ = trivox.read_wav(EXAMPLE_WAV)
    figure = trivox.plot(example_features, x=x)
    assert EXAMPLE_WAV.name in figure._suptitle.get_text()
    axes = {ax.get_label(): ax for ax in figure.axes}
    waveform, envelope = axes["waveform"], axes["envelope"]
    aperiodicity, contour = axes["aperiodicity"], axes["f0"]
    assert [ax.get_ylabel() for ax in (envelope, aperiodicity, contour)] == [
        "frequency (Hz)", "frequency (Hz)", "F0 (Hz)"]
    assert waveform.get_ylabel() == "waveform\n(full scale ±1)"
    assert contour.get_xlabel() == "time (s)"
    assert all(ax.get_xlim() == waveform.get_xlim() for ax in (envelope, aperiodicity, contour))
    assert [ax.get_position().x0 for ax in (envelope, aperiodicity, contour)] == [
        waveform.get_position().x0] * 3
    assert axes["envelope colorbar"].get_ylabel() == "envelope (dB)"
    assert axes["aperiodicity colorbar"].get_ylabel() == "aperiodicity (dB)"
    # Each colour bar stands beside its image.
    for image in ("envelope", "aperiodicity"):
        bar, panel = axes[f"{image} colorbar"].get_position(), axes[image].get_position()
        assert (bar.y0, bar.y1) == (panel.y0, panel.y1), image
    # F0 is drawn in its own panel only: no other axes carries a line, or a second y axis.
    assert sorted(axes) == ["aperiodicity", "aperiodicity colorbar", "envelope",
                            "envelope colorbar", "f0", "waveform"]
    assert [len(ax.lines) for ax in (envelope, aperiodicity)] == [0, 0]
    # The waveform: sample n at n / fs seconds, the samples as they are.
    (line,) = waveform.lines
    assert np.array_equal(line.get_ydata(), x)
    assert np.array_equal(line.get_xdata(), np.arange(len(x)) / example_features.fs)
    # Unvoiced frames are gaps: NaN exactly where F0 is 0.
    drawn = contour.lines[0].get_ydata()
    assert np.array_equal(np.isnan(drawn), example_features.f0 == 0)
    assert np.array_equal(drawn[~np.isnan(drawn)], example_features.f0[example_features.f0 > 0])


def test_without_the_signal_the_waveform_is_the_synthesis(example_features):
    figure = trivox.plot(example_features)
    (line,) = [ax for ax in figure.axes if ax.get_label() == "waveform"][0].lines
    assert np.array_equal(line.get_ydata(), trivox.synthesize(example_features))


@pytest.mark.parametrize("size_px", [(60000, 60000), (8001, 10), (7000, 7000), (0, 100),
                                     (100.5, 100)])
def test_sizes_beyond_the_bound_are_refused_before_drawing(example_features, tmp_path, size_px):
    with pytest.raises(ValueError, match="the picture size"):
        trivox.plot(example_features, tmp_path / "big.png", size_px=size_px)
    assert not (tmp_path / "big.png").exists()


@pytest.mark.parametrize("size_px", [(True, 100), (640, np.True_)])
def test_a_bool_is_no_number_of_pixels(example_features, tmp_path, size_px):
    """(True, 100) drew a picture 1 pixel wide."""
    with pytest.raises(TypeError, match="holds a bool"):
        trivox.plot(example_features, tmp_path / "bool.png", size_px=size_px)
    assert not (tmp_path / "bool.png").exists()


def run_module(*args):
    return subprocess.run([sys.executable, "-m", "trivox.plot", *map(str, args)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          env=dict(os.environ, MPLBACKEND="Agg"), check=False)


def test_module_draws_a_folder_next_to_it_by_default(example_features, tmp_path):
    folder = tmp_path / "example"
    trivox.save_features(example_features, folder)
    result = run_module(str(folder) + "/")
    assert result.returncode == 0 and result.stderr == "", result.stderr
    assert png_size(tmp_path / "example.png") == trivox.plot.DEFAULT_SIZE_PX
    result = run_module(folder, tmp_path / "small.png", "--size", "400x300")
    assert result.returncode == 0, result.stderr
    assert png_size(tmp_path / "small.png") == (400, 300)


@pytest.mark.parametrize("args,status,message", [
    (["missing"], 1, "trivox.plot: "),
    (["folder", "out.png", "--size", "12"], 2, "is not WIDTHxHEIGHT"),
    (["folder", "out.png", "--size", "60000x60000"], 2,
     "trivox.plot: --size 60000x60000: the picture size 60000x60000 is beyond 8000 pixels on a "
     "side or 40 million pixels in all\n"),
])
def test_module_reports_failures(tmp_path, args, status, message):
    result = run_module(*[str(tmp_path / a) if a in ("missing", "folder") else a for a in args])
    assert result.returncode == status and message in result.stderr
    if "60000" in args:  # refused in one line, before the folder is even read
        assert result.stderr == message
