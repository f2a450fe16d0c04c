"""Pictures of the three streams over time, with matplotlib.

    trivox.plot(features, "speech.png")           # or trivox.plot.plot(...)
    python3 -m trivox.plot FOLDER [OUT.png]       # a feature folder; OUT defaults to FOLDER.png

A compact folder, or a trivox.CodedFeatures record, is drawn from its decoded streams.

Three panels share the time axis (seconds): the log spectral envelope in dB as an image over
frequency in Hz with the F0 contour drawn over it on a second axis in Hz, the aperiodicity in dB
as an image, and the F0 contour alone, unvoiced frames left as gaps.
"""

import argparse
import os
import sys
import types

import numpy as np

DEFAULT_SIZE_PX = (1200, 900)
DPI = 100
ENVELOPE_RANGE_DB = 80.0  # the envelope image shows the top 80 dB
APERIODICITY_FLOOR_DB = -60.0


def plot(features, path=None, *, title=None, size_px=DEFAULT_SIZE_PX):
    """Draws features (a trivox.Features, or a trivox.CodedFeatures decoded first) in three
    aligned panels. With path, writes a PNG of size_px = (width, height) pixels there and returns
    path; without, returns the matplotlib Figure. title defaults to the name of features.source."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    import trivox

    if isinstance(features, trivox.CodedFeatures):
        features = trivox.decode(features)

    width_px, height_px = size_px
    figure = Figure(figsize=(width_px / DPI, height_px / DPI), dpi=DPI)
    FigureCanvasAgg(figure)
    _draw(figure, features, title if title is not None else _default_title(features))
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


def _draw(figure, features, title):
    grid = figure.add_gridspec(3, 2, width_ratios=[60, 1], wspace=0.2, hspace=0.12,
                               left=0.07, right=0.93, top=0.93, bottom=0.07)
    # Each axes carries its role as its label, for code that adjusts the figure afterwards.
    envelope_ax = figure.add_subplot(grid[0, 0], label="envelope")
    aperiodicity_ax = figure.add_subplot(grid[1, 0], sharex=envelope_ax, sharey=envelope_ax,
                                         label="aperiodicity")
    f0_ax = figure.add_subplot(grid[2, 0], sharex=envelope_ax, label="f0")
    extent = _image_extent(features)
    t = np.asarray(features.time_axis)
    f0 = _voiced_contour(features)

    envelope_db = 10.0 * np.log10(np.asarray(features.spectrogram))
    top_db = float(np.max(envelope_db))
    image = envelope_ax.imshow(envelope_db.T, origin="lower", aspect="auto", extent=extent,
                               cmap="magma", vmin=top_db - ENVELOPE_RANGE_DB, vmax=top_db,
                               interpolation="nearest")
    figure.colorbar(image, cax=figure.add_subplot(grid[0, 1], label="envelope colorbar"),
                    label="envelope (dB)")
    envelope_ax.set_ylabel("frequency (Hz)")
    contour_ax = envelope_ax.twinx()
    contour_ax.set_label("f0 over envelope")
    contour_ax.plot(t, f0, color="cyan", linewidth=1.2)
    f0_top_hz = _f0_axis_top(f0)
    contour_ax.set_ylim(0, f0_top_hz)
    contour_ax.set_ylabel("F0 (Hz)", color="darkcyan")

    with np.errstate(divide="ignore"):
        aperiodicity_db = 20.0 * np.log10(np.asarray(features.aperiodicity))
    image = aperiodicity_ax.imshow(np.maximum(aperiodicity_db, APERIODICITY_FLOOR_DB).T,
                                   origin="lower", aspect="auto", extent=extent, cmap="viridis",
                                   vmin=APERIODICITY_FLOOR_DB, vmax=0.0, interpolation="nearest")
    figure.colorbar(image, cax=figure.add_subplot(grid[1, 1], label="aperiodicity colorbar"),
                    label="aperiodicity (dB)")
    aperiodicity_ax.set_ylabel("frequency (Hz)")

    f0_ax.plot(t, f0, color="tab:blue", linewidth=1.2)
    f0_ax.set_ylim(0, f0_top_hz)
    f0_ax.set_ylabel("F0 (Hz)")
    f0_ax.set_xlabel("time (s)")
    f0_ax.grid(True, alpha=0.3)
    f0_ax.set_xlim(extent[0], extent[1])
    for ax in (envelope_ax, aperiodicity_ax):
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
                        help="picture size in pixels, WIDTHxHEIGHT (default %(default)s)")
    args = parser.parse_args(argv)
    try:
        size_px = tuple(int(v) for v in args.size.lower().split("x"))
        if len(size_px) != 2 or min(size_px) < 1:
            raise ValueError
    except ValueError:
        parser.error(f"--size {args.size!r} is not WIDTHxHEIGHT in pixels")
    import trivox

    out = args.out or os.path.normpath(args.folder) + ".png"
    try:
        plot(load_folder(args.folder), out, size_px=size_px)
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
