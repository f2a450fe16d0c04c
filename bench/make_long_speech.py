#!/usr/bin/env python3
"""Concatenates 16-bit mono WAV recordings, repeating them until the output holds the requested
number of seconds, for the whole-program and memory benchmarks.

    python3 bench/make_long_speech.py [--seconds 30] [--rate HZ] out.wav a.wav b.wav ...

Without --rate every input must have the same rate, which the output keeps. With --rate each input
at another rate is first resampled to HZ (a Kaiser-windowed sinc interpolator with 32 zero
crossings on each side and its cutoff at 0.95 of the lower Nyquist frequency; needs NumPy). The
output is written in pieces, so an hour at 48 kHz never sits in memory twice.
"""
import argparse
import math
import wave

HALF_TAPS = 32  # zero crossings of the interpolating sinc on each side
CUTOFF = 0.95  # passband edge as a fraction of the lower of the two Nyquist frequencies
KAISER_BETA = 8.6  # about 90 dB of stopband attenuation


def read_clip(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2:
            raise SystemExit(f"{path}: not 16-bit mono")
        return w.getframerate(), w.readframes(w.getnframes())


def interpolation_table(up, down, np):
    """Kernel weights per output phase: row p holds the taps for an output sample p / up input
    samples after an input sample, for input offsets -HALF_TAPS/c + 1 ... HALF_TAPS/c."""
    c = CUTOFF * min(1.0, up / down)  # cutoff in cycles per input sample, times two
    half = int(math.ceil(HALF_TAPS / c))
    offsets = np.arange(-half + 1, half + 1, dtype=np.float64)
    phase = np.arange(up, dtype=np.float64)[:, None] / up
    tau = phase - offsets[None, :]  # output time minus tap time, in input samples
    window = np.i0(KAISER_BETA * np.sqrt(np.clip(1.0 - (tau / half) ** 2, 0.0, None)))
    kernel = c * np.sinc(c * tau) * window / np.i0(KAISER_BETA)
    kernel /= kernel.sum(axis=1, keepdims=True)  # unit gain at DC for every phase
    return half, kernel


def resample(data, rate_in, rate_out):
    """Resamples 16-bit little-endian samples from rate_in to rate_out Hz."""
    import numpy as np

    g = math.gcd(rate_in, rate_out)
    up, down = rate_out // g, rate_in // g
    x = np.frombuffer(data, dtype="<i2").astype(np.float64)
    half, kernel = interpolation_table(up, down, np)
    n_out = len(x) * up // down
    m = np.arange(n_out, dtype=np.int64)
    base = (m * down) // up  # the input sample at or before each output sample
    phase = (m * down) % up
    padded = np.concatenate([np.zeros(half), x, np.zeros(half + 1)])
    y = np.zeros(n_out)
    for j in range(2 * half):
        # input offset j - half + 1 from base; padded index base + j + 1
        y += padded[base + j + 1] * kernel[phase, j]
    return np.clip(np.rint(y), -32768, 32767).astype("<i2").tobytes()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--rate", type=int, default=None,
                        help="resample inputs at other rates to this rate (Hz)")
    parser.add_argument("output")
    parser.add_argument("inputs", nargs="+")
    args = parser.parse_args()
    clips, rate = [], args.rate
    for path in args.inputs:
        clip_rate, data = read_clip(path)
        if args.rate is not None and clip_rate != args.rate:
            data = resample(data, clip_rate, args.rate)
        elif rate is not None and clip_rate != rate:
            raise SystemExit(f"{path}: rate {clip_rate} differs from {rate}")
        rate = rate if rate is not None else clip_rate
        clips.append(data)
    if not any(clips):
        raise SystemExit("the inputs hold no samples")
    wanted = int(args.seconds * rate) * 2
    with wave.open(args.output, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        written = 0
        while written < wanted:
            for clip in clips:
                piece = clip[:wanted - written]
                w.writeframes(piece)
                written += len(piece)
                if written >= wanted:
                    break


if __name__ == "__main__":
    main()
