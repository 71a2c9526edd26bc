"""k-Shape on 300 series of 256 values, 4 clusters, 10 iterations: the native clustering against the same
iterations written with numpy (batched FFT cross-correlations, eigh shape extraction)."""
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import report, timed  # noqa: E402

from divevi_ro_zera._native import cluster as native  # noqa: E402


def znorm(x):
    sd = x.std(axis=-1, keepdims=True)
    return np.where(sd > 0, (x - x.mean(axis=-1, keepdims=True)) / np.where(sd > 0, sd, 1), 0.0)


def ncc(X, C):
    """Largest normalised cross-correlation and its shift, for every row of X against every row of C."""
    L = X.shape[1]
    nfft = 1 << int(np.ceil(np.log2(2 * L - 1)))
    cc = np.fft.irfft(np.fft.rfft(C, nfft)[None, :, :] * np.conj(np.fft.rfft(X, nfft))[:, None, :], nfft)
    cc = np.concatenate([cc[..., nfft - L + 1:], cc[..., :L]], axis=-1)
    norms = np.linalg.norm(X, axis=1)[:, None, None] * np.linalg.norm(C, axis=1)[None, :, None]
    cc = cc / np.where(norms > 0, norms, 1)
    best = cc.argmax(axis=-1)
    return np.take_along_axis(cc, best[..., None], -1)[..., 0], best - (L - 1)


def shift(y, s):
    out = np.zeros_like(y)
    if s >= 0:
        out[s:] = y[:len(y) - s]
    else:
        out[:s] = y[-s:]
    return out


def numpy_kshape(X, k, iterations, seed=0):
    rng = np.random.default_rng(seed)
    labels = rng.integers(0, k, len(X))
    C = np.zeros((k, X.shape[1]))
    L = X.shape[1]
    for _ in range(iterations):
        for j in range(k):
            members = X[labels == j]
            if len(members) == 0:
                continue
            if np.any(C[j]):
                _, shifts = ncc(members, C[j:j + 1])
                members = np.array([shift(m, int(s)) for m, s in zip(members, shifts[:, 0])])
            members = znorm(members)
            Q = np.eye(L) - 1.0 / L
            M = Q @ (members.T @ members) @ Q
            c = np.linalg.eigh(M)[1][:, -1]
            if ((members + c) ** 2).sum() < ((members - c) ** 2).sum():
                c = -c
            C[j] = znorm(c)
        corr, _ = ncc(X, C)
        labels = (1 - corr).argmin(axis=1)
    return C, labels


def main():
    rng = np.random.default_rng(0)
    grid = np.linspace(0, 1, 256)
    shapes = [np.sin(6 * np.pi * grid), np.sign(np.sin(4 * np.pi * grid)), np.exp(-((grid - 0.5) / 0.1) ** 2), grid ** 2]
    X = znorm(np.array([np.roll(shapes[i % 4], rng.integers(-20, 20)) + rng.normal(scale=0.2, size=256)
                        for i in range(300)]))

    ours, _ = timed(lambda: native.kshape(X, 4, 1, True, 1, 0, 10))
    reference, _ = timed(lambda: numpy_kshape(X, 4, 10))
    report("k-Shape 300 x 256, k=4, 10 iterations", ours, reference, "numpy")

    ours, _ = timed(lambda: native.sbd_matrix(X, X))
    reference, _ = timed(lambda: [ncc(X[i:i + 50], X) for i in range(0, len(X), 50)])
    report("all-pairs shape distances 300 x 300", ours, reference, "numpy")


if __name__ == "__main__":
    main()
