"""Plain numpy references for the Hawkes solver: the MM loop written out, and an Ogata simulator."""
import math

import numpy as np


def _log_linear_quadratic_argmax(c, l, nu):
    with np.errstate(divide="ignore", invalid="ignore"):
        x = 2.0 * c / (l + np.sqrt(l * l + 4.0 * nu * c))
    return np.where(c <= 0, 0.0, x)


def _prior_update(c, l, nu, a, b, prior, old):
    if prior != "gauss":
        c, l = c + a - 1.0, l + b
    x = _log_linear_quadratic_argmax(c, l, nu if prior != "gamma" else 0.0)
    return np.where(np.isfinite(x), x, old)


def _log_prior(x, nu, a, b, prior):
    v = np.zeros_like(x)
    if prior != "gauss":
        v = v + (a - 1.0) * np.log(x) - b * x
    if prior != "gamma":
        v = v - 0.5 * nu * x * x
    return v.sum()


def hawkes_mm(t, d, D, Nh, decay, eta, prior, itr_max, tol, nu_mu, nu_beta, nu_A, epsilon, tau, a_mu, b_mu, a_beta,
              b_beta):
    """The MM iterations of the native solver, vectorised over the (event, lag) table."""
    t = np.asarray(t, float)
    d = np.asarray(d, np.int64)
    N = len(t) - 1
    T = t[-1] - t[0]
    n = np.arange(1, N + 1)[:, None]
    i = np.arange(Nh)[None, :]
    valid = i < n
    src = np.where(valid, n - 1 - i, 0)
    lag = np.where(valid, t[n] - t[src], 0.0)
    cause = d[src]
    effect = np.broadcast_to(d[1:, None], lag.shape)
    H = np.bincount(d[:N], minlength=D).astype(float) if Nh > 0 else np.zeros(D)
    count = np.bincount(d[1:], minlength=D).astype(float)
    mu = 0.5 * np.maximum(count, 1.0) / T
    beta = np.full(D, N / T)
    A = np.full((D, D), max(0.5 / D, 2.0 * epsilon))
    loglik, residuals = [], []
    previous = 0.0
    k = 0
    while True:
        b = beta[d[1:]][:, None]
        if decay == "power":
            phi = (eta - 1.0) * b * (1.0 + b * lag) ** (-eta)
        else:
            phi = b * np.exp(-b * lag)
        terms = np.where(valid, A[effect, cause] * phi, 0.0)
        lam = mu[d[1:]] + terms.sum(axis=1)
        q = terms / lam[:, None]
        qself = mu[d[1:]] / lam
        J = np.log(lam).sum() - T * mu.sum() + _log_prior(mu, nu_mu, a_mu, b_mu, prior) \
            + _log_prior(beta, nu_beta, a_beta, b_beta, prior) - (A * H[None, :]).sum() - 0.5 * nu_A * (A * A).sum() \
            - tau * np.count_nonzero(A > epsilon)
        if k > 0:
            residual = abs(J - previous) / max(abs(previous), 1.0)
            loglik.append(J)
            residuals.append(residual)
            if residual < tol or k >= itr_max:
                break
        previous = J
        q_mu = np.bincount(d[1:], weights=qself, minlength=D)
        s0 = np.bincount(d[1:], weights=q.sum(axis=1), minlength=D)
        w = eta * q * lag / (1.0 + b * lag) if decay == "power" else q * lag
        s1 = np.bincount(d[1:], weights=w.sum(axis=1), minlength=D)
        QA = np.zeros((D, D))
        np.add.at(QA, (effect[valid], cause[valid]), q[valid])
        mu = _prior_update(q_mu, T, nu_mu, a_mu, b_mu, prior, mu)
        beta = _prior_update(s0, s1, nu_beta, a_beta, b_beta, prior, beta)
        h = np.broadcast_to(H[None, :], (D, D))
        x = _log_linear_quadratic_argmax(QA, h, nu_A)
        x = np.where(np.isfinite(x), x, A)

        def g(v):
            with np.errstate(divide="ignore"):
                return np.where(QA > 0, QA * np.log(v), 0.0) - h * v - 0.5 * nu_A * v * v

        A = np.where((x > epsilon) & (g(x) - tau > g(np.full_like(x, epsilon))), x, epsilon)
        k += 1
    qhist = np.zeros((N + 1, Nh))
    qhist[0] = np.nan
    qhist[1:] = np.where(valid, q, 0.0)
    return {"mu": mu, "beta": beta, "A_epsilon": A, "loglik": loglik, "residual": residuals,
            "qself": np.concatenate([[np.nan], qself]), "qhist": qhist}


def simulate_exponential(mu, A, beta, horizon, seed):
    """Ogata thinning of a Hawkes process with kernels A[e, c] * beta[e] * exp(-beta[e] * x) (whole history)."""
    rng = np.random.default_rng(seed)
    mu, A, beta = np.asarray(mu, float), np.asarray(A, float), np.asarray(beta, float)
    D = len(mu)
    times, types = [], []
    excitation = np.zeros((D, D))  # sum over past events of type c of exp(-beta[e] (t - t_j)), per (e, c)
    t = 0.0
    while True:
        # The intensity only decays between events: its value now bounds it until the next event.
        bound = mu.sum() + (A * beta[:, None] * excitation).sum()
        w = rng.exponential(1.0 / bound)
        t_new = t + w
        if t_new > horizon:
            break
        excitation *= np.exp(-beta * w)[:, None]
        t = t_new
        lam = mu + (A * beta[:, None] * excitation).sum(axis=1)
        u = rng.uniform(0, bound)
        if u < lam.sum():
            e = int(np.searchsorted(np.cumsum(lam), u, side="right"))
            e = min(e, D - 1)
            times.append(t)
            types.append(e)
            excitation[:, e] += 1.0
    return np.array(times), np.array(types)


def tau_of(sparse_level):
    return math.log(sparse_level / (1.0 - sparse_level))
