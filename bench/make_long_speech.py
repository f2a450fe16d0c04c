#!/usr/bin/env python3
"""Concatenates 16-bit mono WAV recordings of one rate, repeating them until the output holds
the requested number of seconds, for the whole-program benchmark.

    python3 bench/make_long_speech.py --seconds 30 out.wav a.wav b.wav ...
"""
import argparse
import wave


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("output")
    parser.add_argument("inputs", nargs="+")
    args = parser.parse_args()
    clips, rate = [], None
    for path in args.inputs:
        with wave.open(path, "rb") as w:
            if w.getnchannels() != 1 or w.getsampwidth() != 2:
                raise SystemExit(f"{path}: not 16-bit mono")
            if rate is not None and w.getframerate() != rate:
                raise SystemExit(f"{path}: rate {w.getframerate()} differs from {rate}")
            rate = w.getframerate()
            clips.append(w.readframes(w.getnframes()))
    wanted = int(args.seconds * rate) * 2
    data = bytearray()
    while len(data) < wanted:
        for clip in clips:
            data += clip
    with wave.open(args.output, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(data[:wanted]))


if __name__ == "__main__":
    main()
