"""Pictures of the three streams over time, with matplotlib.

    trivox.plot(features, "speech.png")           # or trivox.plot.plot(...)
    python3 -m trivox.plot FOLDER [OUT.png]       # a feature folder; OUT defaults to FOLDER.png

A compact folder, or a trivox.CodedFeatures record, is drawn from its decoded streams.

Four panels share the time axis (seconds): the waveform (amplitude with full scale +-1: the
analysed signal when it is given, else the synthesis of the streams), the log spectral envelope
in dB as an image over frequency in Hz, the aperiodicity in dB as an image over frequency in Hz,
and the F0 contour in Hz on its own axis, unvoiced frames left as gaps. The picture is at most
MAX_SIDE_PX pixels on a side and MAX_PIXELS in all.
"""

import argparse
import os
import sys
import types

import numpy as np

DEFAULT_SIZE_PX = (1200, 1100)
# The largest picture: 8000 pixels on a side and 40 million in all (160 MB of RGBA raster).
MAX_SIDE_PX = 8000
MAX_PIXELS = 40_000_000
DPI = 100
ENVELOPE_RANGE_DB = 80.0  # the envelope image shows the top 80 dB
APERIODICITY_FLOOR_DB = -60.0


def check_size(size_px):
    """Raises ValueError (one line) for a picture size that is not two whole numbers of pixels
    from 1 to MAX_SIDE_PX with at most MAX_PIXELS in all, and TypeError for a bool in it (True is
    no width)."""
    if isinstance(size_px, (tuple, list)) and any(isinstance(v, (bool, np.bool_))
                                                  for v in size_px):
        raise TypeError(f"the picture size {size_px!r} holds a bool, not a whole number of pixels")
    try:
        width_px, height_px = (int(v) for v in size_px)
        if (width_px, height_px) != tuple(size_px):
            raise ValueError
    except (TypeError, ValueError):
        raise ValueError(f"the picture size {size_px!r} is not (width, height) in whole pixels") \
            from None
    if not (1 <= width_px <= MAX_SIDE_PX and 1 <= height_px <= MAX_SIDE_PX) or \
            width_px * height_px > MAX_PIXELS:
        raise ValueError(f"the picture size {width_px}x{height_px} is beyond {MAX_SIDE_PX} pixels "
                         f"on a side or {MAX_PIXELS // 1_000_000} million pixels in all")
    return width_px, height_px


def plot(features, path=None, *, title=None, size_px=DEFAULT_SIZE_PX, x=None):
    """Draws features (a trivox.Features, or a trivox.CodedFeatures decoded first) in four
    aligned panels. x: the analysed signal for the waveform panel (full scale +-1); without it
    the panel shows the synthesis of the streams. With path, writes a PNG of size_px = (width,
    height) pixels there and returns path; without, returns the matplotlib Figure. title defaults
    to the name of features.source. Raises ValueError for a size beyond check_size's bounds."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    import trivox

    width_px, height_px = check_size(size_px)
    if isinstance(features, trivox.CodedFeatures):
        features = trivox.decode(features)
    if x is None:
        waveform, label = trivox.synthesize(features), "synthesized waveform"
    else:
        waveform, label = np.asarray(x, dtype=float), "waveform"
    figure = Figure(figsize=(width_px / DPI, height_px / DPI), dpi=DPI)
    FigureCanvasAgg(figure)
    _draw(figure, features, title if title is not None else _default_title(features),
          waveform, label)
    if path is None:
        return figure
    figure.savefig(os.fspath(path), dpi=DPI, format="png")
    return path


def _default_title(features):
    name = os.path.basename(os.path.normpath(features.source)) if features.source else ""
    duration_s = features.input_length / features.fs
    return f"{name or 'trivox features'}: {features.fs} Hz, {duration_s:.2f} s"


def _voiced_contour(features):
    """F0 in Hz with unvoiced frames as NaN, which matplotlib leaves as gaps."""
    f0 = np.array(features.f0, dtype=float)
    f0[f0 <= 0] = np.nan
    return f0


def _image_extent(features):
    """Pixel edges: frame i spans its centre +- half a frame, bin k its frequency +- half a bin."""
    t = np.asarray(features.time_axis)
    half_frame_s = features.frame_period_ms / 2000.0
    half_bin_hz = features.fs / features.fft_size / 2.0
    return [t[0] - half_frame_s, t[-1] + half_frame_s, -half_bin_hz, features.fs / 2 + half_bin_hz]


def _draw(figure, features, title, waveform, waveform_label):
    grid = figure.add_gridspec(4, 2, width_ratios=[60, 1], height_ratios=[2, 3, 3, 2],
                               wspace=0.2, hspace=0.12, left=0.07, right=0.93, top=0.94,
                               bottom=0.06)
    # Each axes carries its role as its label, for code that adjusts the figure afterwards.
    waveform_ax = figure.add_subplot(grid[0, 0], label="waveform")
    envelope_ax = figure.add_subplot(grid[1, 0], sharex=waveform_ax, label="envelope")
    aperiodicity_ax = figure.add_subplot(grid[2, 0], sharex=waveform_ax, sharey=envelope_ax,
                                         label="aperiodicity")
    f0_ax = figure.add_subplot(grid[3, 0], sharex=waveform_ax, label="f0")
    extent = _image_extent(features)
    t = np.asarray(features.time_axis)
    f0 = _voiced_contour(features)

    # Sample n at n / fs seconds, as the frame grid counts time.
    waveform_ax.plot(np.arange(len(waveform)) / features.fs, waveform, color="0.25",
                     linewidth=0.5)
    waveform_ax.set_ylim(-1.0, 1.0)
    waveform_ax.set_ylabel(f"{waveform_label}\n(full scale ±1)")

    envelope_db = 10.0 * np.log10(np.asarray(features.spectrogram))
    top_db = float(np.max(envelope_db))
    image = envelope_ax.imshow(envelope_db.T, origin="lower", aspect="auto", extent=extent,
                               cmap="magma", vmin=top_db - ENVELOPE_RANGE_DB, vmax=top_db,
                               interpolation="nearest")
    figure.colorbar(image, cax=figure.add_subplot(grid[1, 1], label="envelope colorbar"),
                    label="envelope (dB)")
    envelope_ax.set_ylabel("frequency (Hz)")

    with np.errstate(divide="ignore"):
        aperiodicity_db = 20.0 * np.log10(np.asarray(features.aperiodicity))
    image = aperiodicity_ax.imshow(np.maximum(aperiodicity_db, APERIODICITY_FLOOR_DB).T,
                                   origin="lower", aspect="auto", extent=extent, cmap="viridis",
                                   vmin=APERIODICITY_FLOOR_DB, vmax=0.0, interpolation="nearest")
    figure.colorbar(image, cax=figure.add_subplot(grid[2, 1], label="aperiodicity colorbar"),
                    label="aperiodicity (dB)")
    aperiodicity_ax.set_ylabel("frequency (Hz)")

    f0_ax.plot(t, f0, color="tab:blue", linewidth=1.2)
    f0_ax.set_ylim(0, _f0_axis_top(f0))
    f0_ax.set_ylabel("F0 (Hz)")
    f0_ax.set_xlabel("time (s)")
    f0_ax.grid(True, alpha=0.3)
    f0_ax.set_xlim(extent[0], extent[1])
    for ax in (waveform_ax, envelope_ax, aperiodicity_ax):
        ax.tick_params(labelbottom=False)
    figure.suptitle(title)


def _f0_axis_top(f0):
    voiced = f0[np.isfinite(f0)]
    return 1.15 * float(np.max(voiced)) if voiced.size else 500.0


def load_folder(folder):
    """The streams of a full or a compact feature folder, by the kind its meta.json names."""
    import json

    import trivox

    try:
        with open(os.path.join(folder, "meta.json"), encoding="utf-8") as meta:
            kind = json.load(meta).get("kind")
    except (OSError, ValueError, AttributeError):
        kind = None  # the loader says what is wrong with the folder
    if kind == "compact":
        return trivox.load_compact(folder)
    return trivox.load_features(folder)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m trivox.plot",
        description="Draws a feature folder (as trivox-analyze writes it, compact or full) to a "
                    "PNG.")
    parser.add_argument("folder", help="the feature folder")
    parser.add_argument("out", nargs="?", help="the PNG to write (default: FOLDER.png beside it)")
    parser.add_argument("--size", default=f"{DEFAULT_SIZE_PX[0]}x{DEFAULT_SIZE_PX[1]}",
                        help="picture size in pixels, WIDTHxHEIGHT, at most "
                             f"{MAX_SIDE_PX} on a side (default %(default)s)")
    parser.add_argument("--audio", help="the analysed audio file, drawn as the waveform (default: "
                                        "the synthesis of the streams)")
    args = parser.parse_args(argv)
    try:
        size_px = tuple(int(v) for v in args.size.lower().split("x"))
        if len(size_px) != 2 or min(size_px) < 1:
            raise ValueError
    except ValueError:
        parser.error(f"--size {args.size!r} is not WIDTHxHEIGHT in pixels")
    try:
        check_size(size_px)
    except ValueError as error:  # one line, before any raster is made
        print(f"trivox.plot: --size {args.size}: {error}", file=sys.stderr)
        return 2
    import trivox

    out = args.out or os.path.normpath(args.folder) + ".png"
    try:
        x = trivox.read_wav(args.audio)[0] if args.audio else None
        plot(load_folder(args.folder), out, size_px=size_px, x=x)
    except (OSError, ValueError) as error:
        print(f"trivox.plot: {error}", file=sys.stderr)
        return 1
    return 0


class _CallableModule(types.ModuleType):
    """Makes trivox.plot(features, path) call plot(), while python3 -m trivox.plot runs main()."""

    def __call__(self, features, path=None, **kwargs):
        return plot(features, path, **kwargs)


sys.modules[__name__].__class__ = _CallableModule

if __name__ == "__main__":
    sys.exit(main())
