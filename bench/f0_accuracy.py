#!/usr/bin/python3
"""Accuracy of trivox's F0 methods against two peer pitch trackers, through noise.

Makes speech-like signals with a known F0 (talkers from 60 to 500 Hz with moving contours,
voiced and unvoiced stretches, short voiced runs, formants, and a sung vowel near 400 Hz), mixes
them with white, pink and several-talker noise at 30, 20, 15, 10, 5 and 0 dB, and runs trivox's
palix and robust methods, Praat's "To Pitch (ac)" and SPTK's RAPT ("pitch -a 0") on each, all at
16 kHz on a 5 ms grid with an 80 ... 800 Hz search range. With --real, the shared recordings are
scored too: the truth is the frames where both peers agree on the clean recording (both unvoiced,
or both voiced within 3 %, their mean as the F0), and noise is added to the recording.

Metrics, pooled over the signals of each noise level:
  VDE  share of scored frames whose voicing decision is wrong (%)
  GPE  share of frames voiced in both whose F0 is more than 20 % off (%)
  FPE  mean absolute error in cents on the other frames voiced in both
  OJ   octave jumps: adjacent voiced output frames whose F0 ratio is above 1.8 or below 0.55,
       per 1000 adjacent voiced pairs
  V400 share of the 400 Hz vowel's voiced frames that are voiced (%)
Frames within 10 ms of a voicing change of the truth, and truth frames whose F0 lies outside the
search range, are not scored.

Needs numpy, the built trivox-analyze (--build, default build/release) and, for the peers,
praat and SPTK (installed by --install-peers, from Debian: apt-get install praat sptk).

  /usr/bin/python3 bench/f0_accuracy.py [--real ../shared/testdata] [--jobs 8]
"""

import argparse
import concurrent.futures
import math
import os
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np

FS = 16000
PERIOD_S = 0.005
FLOOR_HZ, CEIL_HZ = 80.0, 800.0
SNRS = [None, 30, 20, 15, 10, 5, 0]
NOISES = ["white", "pink", "babble"]
SPTK_PITCH = "/usr/libexec/sptk/bin/pitch"

# Formant frequencies and bandwidths (Hz) of a few vowels.
VOWELS = {
    "a": [(730, 90), (1090, 110), (2440, 170), (3400, 250)],
    "i": [(270, 60), (2290, 100), (3010, 200), (3700, 250)],
    "u": [(300, 60), (870, 90), (2240, 170), (3300, 250)],
    "e": [(530, 70), (1840, 100), (2480, 170), (3500, 250)],
    "o": [(570, 80), (840, 90), (2410, 170), (3400, 250)],
}


def formant_gain(freqs, formants):
    """Magnitude response of a cascade of two-pole resonators at freqs (Hz), 1 at 0 Hz."""
    gain = np.ones_like(freqs)
    for fc, bw in formants:
        # |H(f)| of a resonance normalised to unit gain at DC.
        num = fc * fc + (bw / 2) ** 2
        den = np.sqrt(((fc - freqs) ** 2 + (bw / 2) ** 2) * ((fc + freqs) ** 2 + (bw / 2) ** 2))
        gain *= num / den
    return gain


def harmonic_voice(f0, formants_track, tilt_db_per_octave, rng):
    """Sum of harmonics of the per-sample F0 contour f0 (Hz, 0 where silent), each weighted by the
    source tilt and by the formants at its own frequency. formants_track: per-sample vowel mix as
    a list of (weight array, formants)."""
    phase = 2 * np.pi * np.cumsum(f0) / FS
    y = np.zeros_like(f0)
    top = 0.45 * FS
    kmax = int(top / max(f0[f0 > 0].min(), 40.0)) + 1 if np.any(f0 > 0) else 0
    shimmer = 1.0 + 0.05 * np.convolve(rng.standard_normal(f0.size), np.ones(160) / 160, "same")
    for k in range(1, kmax + 1):
        fk = k * f0
        live = fk < top
        if not np.any(live):
            break
        # Source slope, and a taper to 0 towards the band edge so harmonics fade in and out.
        amp = (1.0 / k) * 10 ** (tilt_db_per_octave * math.log2(k) / 20)
        taper = np.clip((top - fk) / (0.1 * top), 0.0, 1.0)
        gain = np.zeros_like(f0)
        for weight, formants in formants_track:
            if np.any(weight > 0):
                gain += weight * formant_gain(fk, formants)
        y += np.where(live, amp * taper * gain * np.sin(k * phase), 0.0)
    return y * shimmer


def shaped_noise(n, rng, kind):
    """Gaussian noise of n samples: white, pink (power 1/f), or fricative (high-passed)."""
    white = rng.standard_normal(n)
    if kind == "white":
        return white
    spectrum = np.fft.rfft(white)
    f = np.fft.rfftfreq(n, 1.0 / FS)
    if kind == "pink":
        spectrum[1:] /= np.sqrt(f[1:])
        spectrum[0] = 0.0
    elif kind == "fricative":
        spectrum *= 1.0 / (1.0 + (2500.0 / np.maximum(f, 1.0)) ** 4)
    return np.fft.irfft(spectrum, n)


def smooth_steps(values, times, t):
    """Piecewise-constant values at times, smoothed over 30 ms: a slowly moving vowel track."""
    idx = np.clip(np.searchsorted(times, t, side="right") - 1, 0, len(values) - 1)
    out = np.asarray(values, dtype=float)[idx]
    w = int(0.03 * FS)
    return np.convolve(np.pad(out, w, mode="edge"), np.ones(w) / w, "same")[w:-w]


def talker(base_hz, seconds, rng, short_runs=True, continuous=False):
    """One speech-like utterance: (signal, per-frame truth F0 with 0 unvoiced)."""
    n = int(seconds * FS)
    t = np.arange(n) / FS
    # Voiced and unvoiced stretches: long and short voiced runs, fricatives, pauses.
    voiced = np.zeros(n)
    fricative = np.zeros(n)
    pos = int(0.15 * FS) if not continuous else 0
    while pos < n:
        if continuous:
            length = n
        elif short_runs and rng.random() < 0.25:
            length = int(rng.uniform(0.02, 0.05) * FS)
        else:
            length = int(rng.uniform(0.12, 0.6) * FS)
        voiced[pos:pos + length] = 1.0
        pos += length
        gap = int(rng.uniform(0.05, 0.25) * FS)
        if rng.random() < 0.5 and not continuous:
            fricative[pos:pos + gap] = 1.0
        pos += gap
    # Moving contour: declination, slow intonation, quick accents, a little jitter.
    semis = (-2.0 * t / seconds + 2.5 * np.sin(2 * np.pi * t * rng.uniform(0.3, 0.8) + rng.uniform(0, 6))
             + 1.5 * np.sin(2 * np.pi * t * rng.uniform(1.5, 3.0) + rng.uniform(0, 6)))
    jitter = np.convolve(rng.standard_normal(n), np.ones(80) / 80, "same") * 0.3
    f0 = base_hz * 2 ** ((semis + jitter) / 12)
    # Onsets and offsets ramp over 15 ms.
    ramp = int(0.015 * FS)
    envelope = np.convolve(voiced, np.hanning(2 * ramp) / np.hanning(2 * ramp).sum(), "same")
    names = list(VOWELS)
    change_times = np.sort(rng.uniform(0, seconds, 8))
    choice = rng.integers(0, len(names), 9)
    tracks = []
    for v, name in enumerate(names):
        weight = smooth_steps([1.0 if c == v else 0.0 for c in choice],
                              np.concatenate([[0.0], change_times]), t)
        tracks.append((weight, VOWELS[name]))
    y = harmonic_voice(np.where(envelope > 0, f0, 0.0), tracks, rng.uniform(-3, 0), rng)
    y *= envelope
    fr = shaped_noise(n, rng, "fricative") * np.convolve(fricative, np.ones(ramp) / ramp, "same")
    y += 0.15 * fr * np.std(y) / max(np.std(fr), 1e-12)
    y *= 0.3 / np.max(np.abs(y))
    return y, frame_truth(f0, voiced)


def sung_vowel(seconds, rng):
    """A sung /a/ near 400 Hz with vibrato, between two short pauses."""
    n = int(seconds * FS)
    t = np.arange(n) / FS
    voiced = ((t > 0.2) & (t < seconds - 0.2)).astype(float)
    f0 = 400.0 * 2 ** (0.35 / 12 * np.sin(2 * np.pi * 5.5 * t) + 0.5 / 12 * t / seconds)
    ramp = int(0.03 * FS)
    envelope = np.convolve(voiced, np.hanning(2 * ramp) / np.hanning(2 * ramp).sum(), "same")
    y = harmonic_voice(np.where(envelope > 0, f0, 0.0), [(np.ones(n), VOWELS["a"])], -3.0, rng)
    y *= envelope
    y *= 0.3 / np.max(np.abs(y))
    return y, frame_truth(f0, voiced)


def frame_truth(f0, voiced):
    frames = int(len(f0) / FS / PERIOD_S) + 1
    idx = np.minimum((np.arange(frames) * PERIOD_S * FS).round().astype(int), len(f0) - 1)
    return np.where(voiced[idx] > 0.5, f0[idx], 0.0)


BABBLE_SECONDS = 8.0
_babble = []


def babble(n, rng):
    """Six other talkers summed: a random stretch of one long babble made once per run."""
    if not _babble:
        talkers_rng = np.random.default_rng(77)
        m = int(BABBLE_SECONDS * FS)
        y = np.zeros(m)
        for _ in range(6):
            v, _ = talker(talkers_rng.uniform(90, 280), BABBLE_SECONDS, talkers_rng,
                          short_runs=False)
            y += v[:m] / np.std(v)
        _babble.append(y)
    long = _babble[0]
    reps = int(math.ceil(n / long.size)) + 1
    start = int(rng.integers(0, long.size))
    return np.tile(long, reps)[start:start + n]


def mix(clean, kind, snr_db, seed):
    if snr_db is None:
        return clean.copy()
    rng = np.random.default_rng(seed)
    noise = babble(clean.size, rng) if kind == "babble" else shaped_noise(clean.size, rng, kind)
    gain = math.sqrt(np.mean(clean ** 2) / np.mean(noise ** 2) / 10 ** (snr_db / 10))
    return clean + gain * noise


def write_wav(path, y):
    pcm = np.clip(np.round(y * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(FS)
        w.writeframes(pcm.tobytes())


def read_wav(path):
    with wave.open(path, "rb") as w:
        fs = w.getframerate()
        ch = w.getnchannels()
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float) / 32768
    if ch > 1:
        pcm = pcm.reshape(-1, ch).mean(axis=1)
    return pcm, fs


def resample_to_fs(x, fs):
    """Band-limited resampling by FFT to FS."""
    if fs == FS:
        return x
    n_out = int(round(len(x) * FS / fs))
    spectrum = np.fft.rfft(x)
    keep = n_out // 2 + 1
    out = np.zeros(keep, dtype=complex)
    m = min(keep, spectrum.size)
    out[:m] = spectrum[:m]
    return np.fft.irfft(out, n_out) * n_out / len(x)


# ---------------------------------------------------------------------------- trackers

def run_trivox(build, method, wav, frames, extra=()):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "f")
        cmd = [os.path.join(build, "trivox-analyze"), "--threads", "1", "--f0-method", method,
               *extra, wav, out]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        f0 = np.load(os.path.join(out, "f0.npy"))
    return fit(f0, frames)


def run_trivox_module(build, wav, frames, settings):
    """The robust method with other settings, through the Python module of the build."""
    sys.path.insert(0, os.path.join(build, "python"))
    import trivox
    x, fs = trivox.read_wav(wav)
    return fit(trivox.analyze(x, fs, threads=1, f0_method="robust", **settings).f0, frames)


def parse_variant(text):
    """"name:key=value,key=value" into (name, {key: float})."""
    name, _, pairs = text.partition(":")
    settings = {}
    for pair in filter(None, pairs.split(",")):
        key, _, value = pair.partition("=")
        settings[key.strip()] = float(value)
    return name, settings


PRAAT_SCRIPT = """form files
  sentence list
  sentence out
endform
strings = Read Strings from raw text file: list$
n = Get number of strings
for i to n
  selectObject: strings
  path$ = Get string: i
  sound = Read from file: path$
  dur = Get total duration
  pitch = To Pitch (ac): 0.005, 80, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, 800
  frames = floor(dur / 0.005) + 1
  line$ = ""
  for k to frames
    t = (k - 1) * 0.005
    v = Get value at time: t, "Hertz", "nearest"
    if v = undefined
      v = 0
    endif
    line$ = line$ + fixed$(v, 4) + " "
  endfor
  appendFileLine: out$, line$
  removeObject: sound, pitch
endfor
"""


def run_praat(wavs, frames_list, workdir):
    script = os.path.join(workdir, "pitch.praat")
    with open(script, "w") as f:
        f.write(PRAAT_SCRIPT)
    listing = os.path.join(workdir, "praat-list.txt")
    out = os.path.join(workdir, "praat-out.txt")
    with open(listing, "w") as f:
        f.write("\n".join(wavs) + "\n")
    if os.path.exists(out):
        os.remove(out)
    subprocess.run(["praat", "--run", script, listing, out], check=True,
                   stdout=subprocess.DEVNULL)
    with open(out) as f:
        rows = [np.array([float(v) for v in line.split()]) for line in f]
    return [fit(r, n) for r, n in zip(rows, frames_list)]


def run_sptk(wav, frames):
    x, _ = read_wav(wav)
    raw = (x * 32768).astype("<f4").tobytes()
    # RAPT frames start at sample 0 every 80 samples (5 ms at 16 kHz).
    res = subprocess.run([SPTK_PITCH, "-a", "0", "-s", "16", "-p", "80", "-L", str(FLOOR_HZ),
                          "-H", str(CEIL_HZ), "-o", "1"], input=raw, capture_output=True,
                         check=True)
    return fit(np.frombuffer(res.stdout, dtype="<f4").astype(float), frames)


def fit(f0, frames):
    out = np.zeros(frames)
    m = min(frames, f0.size)
    out[:m] = f0[:m]
    return out


# ---------------------------------------------------------------------------- scoring

def scored_frames(truth):
    """Frames away from the truth's voicing changes and inside the search range (or unvoiced)."""
    voiced = truth > 0
    keep = np.ones(truth.size, dtype=bool)
    change = np.nonzero(voiced[1:] != voiced[:-1])[0]
    for c in change:
        keep[max(0, c - 1):c + 3] = False
    keep &= ~voiced | ((truth >= FLOOR_HZ) & (truth <= CEIL_HZ))
    return keep


class Score:
    def __init__(self):
        self.frames = self.wrong = self.both = self.gross = 0
        self.cents = 0.0
        self.fine = self.pairs = self.jumps = 0
        self.vowel_voiced = self.vowel_frames = 0
        self.misses = self.false_alarms = 0

    def add(self, truth, est, keep, vowel=False):
        tv, ev = truth > 0, est > 0
        self.frames += int(keep.sum())
        self.wrong += int((keep & (tv != ev)).sum())
        self.misses += int((keep & tv & ~ev).sum())
        self.false_alarms += int((keep & ~tv & ev).sum())
        both = keep & tv & ev
        ratio = np.where(both, est / np.where(tv, truth, 1.0), 1.0)
        gross = both & (np.abs(ratio - 1) > 0.2)
        self.both += int(both.sum())
        self.gross += int(gross.sum())
        fine = both & ~gross
        self.fine += int(fine.sum())
        self.cents += float(np.abs(1200 * np.log2(ratio[fine])).sum())
        pair = ev[1:] & ev[:-1]
        r = est[1:][pair] / est[:-1][pair]
        self.pairs += int(pair.sum())
        self.jumps += int(((r > 1.8) | (r < 0.55)).sum())
        if vowel:
            self.vowel_frames += int((keep & tv).sum())
            self.vowel_voiced += int((keep & tv & ev).sum())

    def cells(self):
        vde = 100.0 * self.wrong / max(self.frames, 1)
        gpe = 100.0 * self.gross / max(self.both, 1)
        fpe = self.cents / max(self.fine, 1)
        oj = 1000.0 * self.jumps / max(self.pairs, 1)
        return vde, gpe, fpe, oj


# ---------------------------------------------------------------------------- the run

def synthetic_set(seed):
    rng = np.random.default_rng(seed)
    signals = []
    for base in [62, 85, 105, 125, 150, 180, 210, 250, 300, 360, 430, 500]:
        y, truth = talker(base, 3.0, rng)
        signals.append((f"talker{base}", y, truth, False))
    y, truth = sung_vowel(2.5, rng)
    signals.append(("sung400", y, truth, True))
    return signals


def real_set(folder):
    signals = []
    for rate in ["16000", "44100"]:
        d = os.path.join(folder, rate)
        if not os.path.isdir(d):
            continue
        for name in sorted(os.listdir(d)):
            if name.endswith(".wav"):
                x, fs = read_wav(os.path.join(d, name))
                signals.append((f"{rate}/{name[:-4]}", resample_to_fs(x, fs), None,
                                name.startswith("h01")))
    return signals


def peers_truth(praat, rapt):
    both_v = (praat > 0) & (rapt > 0)
    both_u = (praat == 0) & (rapt == 0)
    agree_v = both_v & (np.abs(praat / np.where(both_v, rapt, 1.0) - 1) < 0.03)
    truth = np.where(agree_v, 0.5 * (praat + rapt), 0.0)
    keep = agree_v | both_u
    return truth, keep


def evaluate(signals, args, workdir, peers_are_truth):
    variants = [parse_variant(v) for v in args.variant]
    methods = ["palix", "robust"] + [name for name, _ in variants] + ["praat", "rapt"]
    conditions = [(None, None)] + [(k, s) for s in SNRS[1:] for k in NOISES]
    jobs = []
    for ci, (kind, snr) in enumerate(conditions):
        for si, (name, y, truth, vowel) in enumerate(signals):
            path = os.path.join(workdir, f"c{ci}_s{si}.wav")
            write_wav(path, mix(y, kind, snr, seed=1000 * ci + si))
            jobs.append((ci, si, path))
    frames = {si: int(len(y) / FS / PERIOD_S) + 1 for si, (_, y, _, _) in enumerate(signals)}
    results = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {}
        for ci, si, path in jobs:
            n = frames[si]
            futures[pool.submit(run_trivox, args.build, "palix", path, n)] = (ci, si, "palix")
            futures[pool.submit(run_trivox, args.build, "robust", path, n)] = (ci, si, "robust")
            for name, settings in variants:
                futures[pool.submit(run_trivox_module, args.build, path, n, settings)] = (ci, si,
                                                                                       name)
            if not args.no_peers:
                futures[pool.submit(run_sptk, path, n)] = (ci, si, "rapt")
        if not args.no_peers:
            chunks = [jobs[i::args.jobs] for i in range(args.jobs)]
            for c, chunk in enumerate(chunks):
                if chunk:
                    sub = os.path.join(workdir, f"praat{c}")
                    os.makedirs(sub, exist_ok=True)
                    futures[pool.submit(run_praat, [p for _, _, p in chunk],
                                        [frames[si] for _, si, _ in chunk], sub)] = (chunk, None,
                                                                                    "praat")
        for fut in concurrent.futures.as_completed(futures):
            key = futures[fut]
            if key[2] == "praat":
                for (ci, si, _), est in zip(key[0], fut.result()):
                    results[(ci, si, "praat")] = est
            else:
                results[key] = fut.result()
    if args.no_peers:
        methods = [m for m in methods if m not in ("praat", "rapt")]
    table = {}
    for si, (name, y, truth, vowel) in enumerate(signals):
        if peers_are_truth:
            truth, keep = peers_truth(results[(0, si, "praat")], results[(0, si, "rapt")])
        else:
            keep = scored_frames(truth)
        for ci, (kind, snr) in enumerate(conditions):
            for m in methods:
                table.setdefault((snr, m), Score()).add(truth, results[(ci, si, m)], keep, vowel)
                table.setdefault((snr, kind, m), Score()).add(truth, results[(ci, si, m)], keep,
                                                              vowel)
    return table, methods, conditions


def print_table(title, table, methods, by_noise):
    print(f"\n{title}: VDE % / GPE % / FPE cents / octave jumps per 1000 voiced pairs "
          "/ 400 Hz vowel voiced %")
    print("| SNR | " + " | ".join(methods) + " |")
    print("|---|" + "---|" * len(methods))
    for snr in SNRS:
        label = "clean" if snr is None else f"{snr} dB"
        cells = []
        for m in methods:
            s = table[(snr, m)]
            vde, gpe, fpe, oj = s.cells()
            v400 = 100.0 * s.vowel_voiced / max(s.vowel_frames, 1)
            cells.append(f"{vde:.1f} / {gpe:.1f} / {fpe:.0f} / {oj:.1f} / {v400:.0f}")
        print(f"| {label} | " + " | ".join(cells) + " |")
    if by_noise:
        print(f"\n{title}: VDE split into misses + false alarms (% of scored frames)")
        for snr in SNRS:
            cells = []
            for m in methods:
                sc = table[(snr, m)]
                n = max(sc.frames, 1)
                cells.append(f"{100.0 * sc.misses / n:.1f} + {100.0 * sc.false_alarms / n:.1f}")
            print(f"| {'clean' if snr is None else snr} | " + " | ".join(cells) + " |")
        for kind in NOISES:
            print(f"\n{title}, {kind} noise only (VDE / GPE / FPE / OJ)")
            for snr in SNRS[1:]:
                cells = []
                for m in methods:
                    vde, gpe, fpe, oj = table[(snr, kind, m)].cells()
                    cells.append(f"{vde:.1f} / {gpe:.1f} / {fpe:.0f} / {oj:.1f}")
                print(f"| {snr} dB | " + " | ".join(cells) + " |")


def install_peers():
    missing = [p for p in ("praat",) if shutil.which(p) is None]
    if not os.path.exists(SPTK_PITCH):
        missing.append("sptk")
    if missing:
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", *missing], check=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(here, "..", "build", "release"))
    p.add_argument("--real", help="folder with 16000/ and 44100/ recordings to score as well")
    p.add_argument("--jobs", type=int, default=8)
    p.add_argument("--seed", type=int, default=23)
    p.add_argument("--by-noise", action="store_true", help="also print each noise on its own")
    p.add_argument("--no-peers", action="store_true", help="skip Praat and RAPT")
    p.add_argument("--variant", action="append", default=[],
                   help="also run the robust method with other settings, through the Python "
                   "module: NAME:voicing_threshold_strength=0.4,octave_jump_cost_per_octave=0.5")
    p.add_argument("--install-peers", action="store_true",
                   help="install praat and sptk with apt-get when they are missing")
    args = p.parse_args()
    if args.install_peers:
        install_peers()
    with tempfile.TemporaryDirectory() as workdir:
        table, methods, _ = evaluate(synthetic_set(args.seed), args, workdir, False)
        print_table("Synthetic", table, methods, args.by_noise)
        if args.real and not args.no_peers:
            real_dir = os.path.join(workdir, "real")
            os.makedirs(real_dir)
            table, methods, _ = evaluate(real_set(args.real), args, real_dir, True)
            print_table("Real (peers' agreement on the clean file as truth)", table, methods,
                        args.by_noise)


if __name__ == "__main__":
    sys.exit(main())
