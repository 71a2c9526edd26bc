"""L0-sparse multivariate Hawkes process solver.

``KizeimNh(timestamps, event_types, Nh, ...)`` fits a Hawkes process whose impact matrix ``A``
between event types is made sparse by an L0 penalty, by majorisation-minimisation (MM) iterations
that run in the native core (``_native.causal.hawkes_mm``).

Model. Event 0 is the genesis event: it only triggers. Event n >= 1 of type e has the intensity
``mu[e] + sum_i A[e, c_i] * phi_e(t_n - t_{n-1-i})`` over its history, the at most ``Nh`` events
before it (``c_i`` their types). The decay of the effect type e has unit mass and the rate
``beta[e]``: ``beta * exp(-beta * x)`` ("exponential") or ``(eta - 1) * beta * (1 + beta * x) ** -eta``
("power"). Each triggering kernel is taken to spend its whole mass before the last event.

Priors. ``mu`` and ``beta`` carry a Gaussian (``nu / 2 * x ** 2``, "gauss"), a Gamma
(shape ``a``, rate ``b``, "gamma") or both ("gg") penalty; ``A`` an L2 penalty ``nu_A`` and an L0
penalty ``tau = ln(sparse_level / (1 - sparse_level))`` per non-zero element (the log-odds of a
Bernoulli prior that makes an element zero with probability ``sparse_level``). An element that is
off sits at the floor ``epsilon`` during the iterations ("A_epsilon"); the final ``A`` sets those
elements to 0.

Event types are numbered in the order of their texts (``str`` of each value, sorted), so that index
i is named by ``str(event_list[i])`` in every process. Values keep their element type: a float
series names its types "3.0", an integer one "3".

"loglik" holds, per MM iteration, the penalised log-likelihood that the iterations maximise (the
log-likelihood plus the log-priors); it never decreases. Every ``reporting_interval`` iterations a
line with the residual (the relative change of that value) is printed.
"""
import math
import numbers

import numpy as np

from divevi_ro_zera import _native

_DECAYS = {"pow": "power", "exp": "exponential"}
_PRIORS = ("gauss", "gamma", "gg")


def _number_event_types(event_types):
    """(event_list, event_types_idx): distinct types in the order of their texts, and each event's index."""
    if event_types.dtype.kind in "biuf":
        uniq, inverse = np.unique(event_types, return_inverse=True)
        order = np.argsort(np.array([str(v) for v in uniq]), kind="stable")
        rank = np.empty(len(order), dtype=np.int64)
        rank[order] = np.arange(len(order))
        return uniq[order], rank[np.asarray(inverse).reshape(-1)]
    texts = np.array([str(v) for v in event_types], dtype=object).astype(str)
    _, first, inverse = np.unique(texts, return_index=True, return_inverse=True)
    return event_types[first], np.asarray(inverse, dtype=np.int64).reshape(-1)


def _real(name, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not math.isfinite(value):
        raise ValueError("{} must be a finite real number, got {!r}".format(name, value))
    return float(value)


def _integer(name, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise ValueError("{} must be an integer, got {!r}".format(name, value))
    return int(value)


def _check_settings(N, Nh, sparse_level, decayfunc, prior, itr_max, err_threshold, reporting_interval, nu_mu,
                    nu_beta, nu_A, epsilon, a_mu, b_mu, a_beta, b_beta, eta):
    Nh = _integer("Nh", Nh)
    if not 0 <= Nh <= N:
        raise ValueError("Nh={} must lie in [0, N] with N={} events after the first".format(Nh, N))
    sparse_level = _real("sparse_level", sparse_level)
    if not 0.5 <= sparse_level < 1.0:
        raise ValueError("sparse_level={} must lie in [0.5, 1)".format(sparse_level))
    decay = _DECAYS.get(decayfunc[:3].lower()) if isinstance(decayfunc, str) else None
    if decay is None:
        raise ValueError("decayfunc={!r} names no decay function: use 'power' or 'exponential'".format(decayfunc))
    if not isinstance(prior, str) or prior.lower() not in _PRIORS:
        raise ValueError("prior={!r} names no prior: use 'gauss', 'gamma' or 'gg'".format(prior))
    itr_max = _integer("itr_max", itr_max)
    if itr_max < 1:
        raise ValueError("itr_max={} must be at least 1".format(itr_max))
    _integer("reporting_interval", reporting_interval)
    if _real("err_threshold", err_threshold) < 0:
        raise ValueError("err_threshold={} must not be negative".format(err_threshold))
    for name, value in (("nu_mu", nu_mu), ("nu_beta", nu_beta), ("nu_A", nu_A)):
        if _real(name, value) < 0:
            raise ValueError("{}={} must not be negative".format(name, value))
    for name, value in (("epsilon", epsilon), ("b_mu", b_mu), ("b_beta", b_beta)):
        if _real(name, value) <= 0:
            raise ValueError("{}={} must be positive".format(name, value))
    for name, value in (("a_mu", a_mu), ("a_beta", a_beta)):
        if _real(name, value) <= 1:
            raise ValueError("{}={} must be greater than 1".format(name, value))
    if decay == "power" and _real("eta", eta) <= 1:
        raise ValueError("eta={} must be greater than 1 for the power decay".format(eta))
    return Nh, decay, prior.lower(), itr_max


def KizeimNh(timestamps, event_types, Nh, sparse_level=0.75, decayfunc="power", prior="gg", itr_max=50,
             err_threshold=1e-4, reporting_interval=10, nu_mu=0.1, nu_beta=0.1, nu_A=0.1, epsilon=0.01,
             a_mu=1.001, b_mu=0.01, a_beta=1.01, b_beta=0.01, eta=2):
    """Fits the L0-sparse Hawkes process to the events (event 0 first) and returns the result dictionary.

    Entries: "event_list" (the type of each index), "learned_params" ("mu", "beta", "A", "A_epsilon",
    "l0norm", "qself", "qhist", "l0l2sol", "loglik"), "regularizer_params" (the settings used and
    "tau") and "training_data" ("timestamps", "event_types", "event_types_idx"). In ``A`` and
    ``A_epsilon`` row e and column c hold the weight with which type c triggers type e. Row n of
    "qhist" holds the probabilities that event n was triggered by the 1st, 2nd, ... event before
    it; "qself" the probability that it arose by itself. Row 0 (the genesis event) is NaN.

    Raises ``ValueError`` naming the setting or the input at fault.
    """
    timestamps = np.asarray(timestamps, dtype=np.float64)
    event_types = np.asarray(event_types)
    if timestamps.ndim != 1 or event_types.ndim != 1 or len(timestamps) != len(event_types):
        raise ValueError("timestamps and event_types must be one-dimensional and of equal length")
    if len(timestamps) < 2:
        raise ValueError("at least two events are needed (the genesis event and one more)")
    if not np.all(np.isfinite(timestamps)) or np.any(np.diff(timestamps) < 0):
        raise ValueError("timestamps must be finite and non-decreasing")
    N = len(timestamps) - 1
    Nh, decay, prior_name, itr_max = _check_settings(
        N, Nh, sparse_level, decayfunc, prior, itr_max, err_threshold, reporting_interval, nu_mu, nu_beta, nu_A,
        epsilon, a_mu, b_mu, a_beta, b_beta, eta)
    tau = math.log(sparse_level / (1.0 - sparse_level))
    event_list, event_types_idx = _number_event_types(event_types)

    fit = _native.causal.hawkes_mm(
        timestamps, event_types_idx, len(event_list), Nh, decay, float(eta), prior_name, itr_max,
        float(err_threshold), float(nu_mu), float(nu_beta), float(nu_A), float(epsilon), tau, float(a_mu),
        float(b_mu), float(a_beta), float(b_beta))
    if reporting_interval > 0:
        for k, residual in enumerate(fit["residual"], start=1):
            if k % reporting_interval == 0:
                print("MM iteration {}: residual {:.3e}".format(k, residual))

    A_epsilon = fit["A_epsilon"]
    active = A_epsilon > epsilon
    A = np.where(active, A_epsilon, 0.0)
    return {
        "event_list": event_list,
        "learned_params": {
            "mu": fit["mu"],
            "beta": fit["beta"],
            "A": A,
            "A_epsilon": A_epsilon,
            "l0norm": float(np.count_nonzero(A)),
            "qself": fit["qself"],
            "qhist": fit["qhist"],
            "l0l2sol": {"x": A_epsilon, "active": active, "tau": tau, "nu_A": nu_A, "epsilon": epsilon},
            "loglik": list(fit["loglik"]),
        },
        "regularizer_params": {
            "decayfunc": decayfunc, "prior": prior, "nu_A": nu_A, "sparse_level": sparse_level, "tau": tau,
            "epsilon": epsilon, "nu_mu": nu_mu, "nu_beta": nu_beta, "a_mu": a_mu, "b_mu": b_mu, "a_beta": a_beta,
            "b_beta": b_beta,
        },
        "training_data": {"timestamps": timestamps, "event_types": event_types, "event_types_idx": event_types_idx},
    }
