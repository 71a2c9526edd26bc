"""Principal component pursuit by the inexact augmented Lagrangian method, written out in numpy
with full singular value decompositions: the reference of the native solver's tests and
benchmark."""
import numpy as np


def pcp(D, tol=1e-7, max_iter=1000, rho=1.5):
    """(L, S, iterations) of D = L + S."""
    lam = 1.0 / np.sqrt(max(D.shape))
    norm_two = np.linalg.norm(D, 2)
    Y = D / max(norm_two, np.abs(D).max() / lam)
    mu = 1.25 / norm_two
    mu_bar = mu * 1e7
    d_norm = np.linalg.norm(D, "fro")
    S = np.zeros_like(D)
    for iteration in range(1, max_iter + 1):
        U, s, Vt = np.linalg.svd(D - S + Y / mu, full_matrices=False)
        L = (U * np.maximum(s - 1.0 / mu, 0.0)) @ Vt
        T = D - L + Y / mu
        S = np.sign(T) * np.maximum(np.abs(T) - lam / mu, 0.0)
        Z = D - L - S
        Y = Y + mu * Z
        mu = min(mu * rho, mu_bar)
        if np.linalg.norm(Z, "fro") / d_norm < tol:
            break
    return L, S, iteration


def planted(rows, columns, rank=3, share=0.05, seed=0):
    """(D, low-rank part, sparse part): a rank-`rank` matrix with `share` of its entries hit by
    errors of size 5 to 10."""
    rng = np.random.default_rng(seed)
    low = rng.normal(size=(rows, rank)) @ rng.normal(size=(rank, columns))
    mask = rng.random((rows, columns)) < share
    sparse = np.where(mask, rng.choice([-1.0, 1.0], size=(rows, columns)) * rng.uniform(5, 10, (rows, columns)), 0)
    return low + sparse, low, sparse
