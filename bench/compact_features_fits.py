"""Alternative encoder fits for the mel-cepstrum, judged by what the output loses.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/compact_features_fits.py \
        [--rate 16000] [--shared ../shared] [--threads 8]

For each shared recording at the rate, the envelope is coded at the rate's default alpha and
order by several fits of the same cosine series, decoded by the plain series (so any decoder of
the convention reads the coefficients), rounded through float32, and synthesized with the
library's band aperiodicity. Each line prints the increase of the output's log-spectral distance
to the input over the full folder's output (512-point STFT power, 50 ... 7000 Hz, frames within
40 dB of the loudest, level removed; the measure of bench/compact_features) per recording, its
mean and its largest value, and the mean envelope distance on the linear bins.

The fits: the library's (an even grid of the warped axis; the NumPy copy here is checked against
trivox.encode first); least squares over the linear bins; weights per bin rising or falling with
the bin's level below the frame's peak (one solve per frame); the log of the envelope smoothed in
power over the code's resolution; the envelope floored 70 dB below the frame's peak; a lifter
1 + beta (m / order)^2 on the coefficients, with beta chosen by leave-one-out over the recordings;
other alphas; and a high order stored in float16 (the size of the default order in float32).
Needs NumPy and the built Python module.
"""

import argparse
import glob
import os
import sys

import numpy as np


def warp(w, alpha):
    return w + 2 * np.arctan(alpha * np.sin(w) / (1 - alpha * np.cos(w)))


def stft_db(x, fs):
    n_fft, hop = 512, 128
    low = int(np.ceil(50 * n_fft / fs))
    high = min(n_fft // 2, int(np.floor(7000 * n_fft / fs)))
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n_fft) / n_fft)
    frames = (len(x) - n_fft) // hop + 1
    index = np.arange(n_fft)[None, :] + hop * np.arange(frames)[:, None]
    power = np.abs(np.fft.rfft(x[index] * window, axis=1)[:, low:high + 1]) ** 2 + 1e-20
    return 10 * np.log10(power), 10 * np.log10(power.sum(1))


class OutputDistance:
    def __init__(self, x, fs):
        self.fs = fs
        self.db, total = stft_db(x, fs)
        self.selected = total >= total.max() - 40

    def __call__(self, y):
        db, _ = stft_db(y, self.fs)
        n = min(len(db), len(self.db))
        d = db[:n][self.selected[:n]] - self.db[:n][self.selected[:n]]
        d -= d.mean()
        return np.sqrt((d ** 2).mean(1)).mean()


def basis(fft_size, alpha, order):
    w = 2 * np.pi * np.arange(fft_size // 2 + 1) / fft_size
    return np.cos(np.outer(np.arange(order + 1), warp(w, alpha)))


def solve(gram, rhs):
    n = gram.shape[-1]
    ridge = 1e-10 * np.trace(gram, axis1=-2, axis2=-1)[..., None, None] / n
    return np.linalg.solve(gram + ridge * np.eye(n), rhs)


def grid_fit(log_amplitude_of, fft_size, alpha, order):
    """The library's fit: an even grid of the warped axis, logs interpolated between bins."""
    intervals = 256
    while intervals < 4 * (order + 1):
        intervals *= 2
    b = np.pi * np.arange(intervals + 1) / intervals
    position = warp(b, -alpha) * fft_size / (2 * np.pi)
    k = np.clip(position.astype(int), 0, fft_size // 2 - 1)
    frac = np.clip(position - k, 0, 1)
    weight = np.ones(intervals + 1)
    weight[[0, -1]] = 0.5
    cosines = np.cos(np.outer(b, np.arange(order + 1)))
    table = solve((cosines * weight[:, None]).T @ cosines, (cosines * weight[:, None]).T).T
    la = log_amplitude_of
    return ((la[:, k + 1] - la[:, k]) * frac + la[:, k]) @ table


def bin_fit(log_amplitude, fft_size, alpha, order, weight):
    """Weighted least squares over the linear bins; weight is bins or frames x bins."""
    cos = basis(fft_size, alpha, order)
    weight = np.broadcast_to(weight, log_amplitude.shape).copy()
    weight[:, [0, -1]] *= 0.5
    gram = np.einsum("ik,fk,jk->fij", cos, weight, cos)
    rhs = np.einsum("ik,fk->fi", cos, weight * log_amplitude)
    return solve(gram, rhs[..., None])[..., 0]


def power_smoothed(power, fft_size, alpha, order):
    """The envelope's power averaged by a Hann window of the code's resolution on the warped axis."""
    b = warp(2 * np.pi * np.arange(power.shape[1]) / fft_size, alpha)
    half = np.pi / (order + 1)
    d = np.abs(b[:, None] - b[None, :])
    window = np.where(d < half, 0.5 + 0.5 * np.cos(np.pi * d / half), 0.0)
    return power @ (window / window.sum(1, keepdims=True)).T


def fits(alpha, order):
    """name -> function(power, fft_size, alpha, order) giving the coefficients."""
    def level_weighted(gamma):
        def fit(power, n, a, o):
            level = 10 * np.log10(power / power.max(1, keepdims=True))
            return bin_fit(0.5 * np.log(power), n, a, o, np.exp(gamma * level / 20))
        return fit

    return {
        "grid (library)": lambda s, n, a, o: grid_fit(0.5 * np.log(s), n, a, o),
        "linear bins": lambda s, n, a, o: bin_fit(0.5 * np.log(s), n, a, o, np.ones(s.shape[1])),
        "level weight +0.5": level_weighted(0.5),
        "level weight -0.5": level_weighted(-0.5),
        "power-smoothed target": lambda s, n, a, o: grid_fit(
            0.5 * np.log(power_smoothed(s, n, a, o)), n, a, o),
        "floor 70 dB below peak": lambda s, n, a, o: grid_fit(
            0.5 * np.log(np.maximum(s, s.max(1, keepdims=True) * 1e-7)), n, a, o),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rate", type=int, default=16000)
    parser.add_argument("--shared", default=os.environ.get("TRIVOX_SHARED_DIR", "../shared"))
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args()
    import trivox

    paths = sorted(glob.glob(os.path.join(args.shared, "testdata", str(args.rate), "*.wav")))
    if not paths:
        sys.exit(f"no recordings in {args.shared}/testdata/{args.rate}")
    records = []
    for path in paths:
        x, fs = trivox.read_wav(path)
        full = trivox.analyze(x, fs, threads=args.threads)
        distance = OutputDistance(x, fs)
        coded = trivox.encode(full)
        mine = grid_fit(0.5 * np.log(full.spectrogram), full.fft_size, coded.alpha, coded.order)
        gap = np.abs(mine - coded.mcep).max()
        if gap > 1e-9:
            sys.exit(f"{path}: the NumPy grid fit differs from trivox.encode by {gap:g}")
        records.append((os.path.basename(path)[:3], full, distance,
                        distance(trivox.synthesize(full, threads=args.threads)),
                        trivox.decode(coded).aperiodicity, coded.alpha, coded.order))
    print("recordings:", " ".join(r[0] for r in records))

    def penalties(fit, alpha=None, order=None, dtype=np.float32):
        out, env = [], []
        for _, full, distance, base, bap, a0, o0 in records:
            a, o = alpha or a0, order or o0
            c = fit(full.spectrogram, full.fft_size, a, o).astype(dtype).astype(np.float64)
            f = full.copy()
            f.spectrogram = np.exp(np.clip(2 * c @ basis(full.fft_size, a, o), -700, 700))
            f.aperiodicity = bap
            out.append(distance(trivox.synthesize(f, threads=args.threads)) - base)
            env.append(np.sqrt(((10 * np.log10(f.spectrogram / full.spectrogram)) ** 2)
                               .mean(1)).mean())
        return np.array(out), np.mean(env)

    def show(label, p, env):
        rows = " ".join(f"{r[0]} {v:+.3f}" for r, v in zip(records, p))
        print(f"{label:<28} {rows}  mean {p.mean():+.3f} max {p.max():+.3f}  env lin {env:.2f}",
              flush=True)

    a0, o0 = records[0][5], records[0][6]
    for name, fit in fits(a0, o0).items():
        show(name, *penalties(fit))

    grid = fits(a0, o0)["grid (library)"]
    betas = [-0.3, -0.15, 0.0, 0.15, 0.3, 0.45]
    table = []
    for beta in betas:
        lift = 1 + beta * (np.arange(o0 + 1) / o0) ** 2
        p, env = penalties(lambda s, n, a, o, lift=lift: grid(s, n, a, o) * lift)
        show(f"lifter beta {beta:+.2f}", p, env)
        table.append(p)
    table = np.array(table)
    held = []
    for j in range(len(records)):
        others = [i for i in range(len(records)) if i != j]
        best = int(np.argmin(table[:, others].mean(1)))
        held.append(table[best, j])
        print(f"  leave-one-out {records[j][0]}: beta {betas[best]:+.2f} chosen by the others, "
              f"{table[best, j]:+.3f} against {table[betas.index(0.0), j]:+.3f} unlifted")
    show("lifter, leave-one-out", np.array(held), float("nan"))

    for alpha in (0.30, 0.35, 0.38, 0.46):
        show(f"grid, alpha {alpha:.2f}", *penalties(grid, alpha=alpha))
    # float16 coefficients: as many bytes a frame as the default order in float32 takes.
    order16 = 2 * (o0 + 1) - 1
    show(f"grid, order {order16} float16", *penalties(grid, order=order16, dtype=np.float16))


if __name__ == "__main__":
    main()
