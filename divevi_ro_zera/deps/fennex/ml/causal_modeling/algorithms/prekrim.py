"""Utility routines of the Hawkes algorithm: model summary, event point and instance trigger plots, and rounded time labels."""


def show_causal_triggers_of(n, qself, qhist, timestamps, event_types, time_unit="", time_format="%Y-%m-%d %H:%M:%S",
                            num_bars=25, figsize_x=16, figsize_y=4, fontsize_label=18, num_bars_annotated=5,
                            threshold_probability=0.01, margin_above_bar=15, fontsize_dt=16, ylim_scale=1.15,
                            short_event_type=False, split_symbol="-"):
    """Bar chart of the probabilities that event ``n`` was triggered by each event of its history
    window, and (red, right-most) by itself; the highest bars are labelled with their time distance
    to ``n``. Returns (fig, ax)."""
    import numpy as np
    import pandas as pd

    try:
        import matplotlib.pyplot as plt
    except ImportError as e:
        _install_hint(e, "matplotlib")
    try:
        import seaborn as sb

        sb.set()
    except ImportError as e:
        _install_hint(e, "seaborn")
    from divevi_ro_zera.deps.fennex.exceptions import TSError

    N = len(timestamps) - 1
    Nh = qhist.shape[1]
    if num_bars > Nh + 1:
        print("num_bars has been adjusted to Nh={}".format(Nh))
        num_bars = Nh + 1
    if n <= 0 or n > N:
        raise TSError("n={} is invalid. Must be in [1,N].".format(n))
    if len(qself) != N + 1 or N != qhist.shape[0] - 1:
        raise TSError("qself or qhist size inconsistent with timestamps")
    if time_unit == "":
        timeStr_n = "{:.1f}".format(timestamps[n])
    else:
        try:
            timeStr_n = pd.to_datetime(timestamps[n], unit=time_unit, origin="unix").strftime(time_format)
        except TypeError:
            raise TSError("{}: invalid time_unit".format(time_unit))
    history_of_n = np.arange(np.max([0, n - Nh]), n)
    qhist_n = qhist[n, 0:np.min([n - 1, Nh - 1]) + 1]
    History_of_n = np.concatenate([history_of_n, [n]])
    Qhist_n = np.concatenate([qhist_n, [qself[n]]])
    start = max(0, len(History_of_n) - num_bars)
    idx_to_plot = History_of_n[start:]
    q_to_plot = Qhist_n[start:]
    Delta_n = timestamps[n] - np.asarray(timestamps)[idx_to_plot]
    xticklabel = np.array(event_types[idx_to_plot])
    if short_event_type:
        xticklabel = np.array([str(name).split(split_symbol)[-1] for name in xticklabel])
    fig, ax = plt.subplots(figsize=(figsize_x, figsize_y))
    ax.set_title("n={} (type:{}) t[n]={}".format(n, event_types[n], timeStr_n), fontsize=fontsize_label)
    ax.set_ylim(0, np.max(q_to_plot) * ylim_scale)
    k = len(q_to_plot)
    colors = np.repeat("black", k).astype(object)
    colors[-1] = "red"
    ax.bar(np.arange(0, k), q_to_plot, color=list(colors))
    ax.set_xticks(np.arange(0, k))
    ax.set_xticklabels(xticklabel, fontsize=fontsize_label, rotation=90)
    ax.get_xticklabels()[-1].set_color("red")
    ax.tick_params(axis="y", labelsize=fontsize_label)
    idxes = [p for p in (-np.asarray(q_to_plot)).argsort()[:num_bars_annotated] if p != k - 1]
    for p in idxes:
        if q_to_plot[p] > threshold_probability:
            rect = ax.patches[p]
            x = rect.get_x() + rect.get_width() / 2
            y = rect.get_height()
            ax.annotate(rounded_time_label(Delta_n[p], time_unit), (x, y), xytext=(0, margin_above_bar),
                        textcoords="offset points", ha="center", va="top", fontsize=fontsize_dt)
    return fig, ax


def _install_hint(error, package):
    # The plotting library stays unbound in the caller: a later use of it fails there.
    print("{}. {}:\n{}".format(error, "Install by running", "pip install " + package))


def _round(q, np):
    return int(np.round(q)) + 0


def rounded_time_label(dt_i, time_unit):
    """Short label of the time difference ``dt_i`` given in ``time_unit`` ("", "ns", "us", "ms", "s",
    "m", "h" or "D"), rounded to a whole number of the largest fitting unit (for example "1m")."""
    import numpy as np

    def seconds(x):
        value, unit = rounded_time_label_second(x)
        return "%d%s" % (value, unit)

    if time_unit == "":
        label = "%d" % _round(dt_i, np)
    elif time_unit == "ns":
        if dt_i < 1000:
            label = "%dns" % _round(dt_i, np)
        elif dt_i < 1_000_000:
            label = "%dus" % _round(dt_i / 1000, np)
        elif dt_i < 1_000_000_000:
            label = "%dms" % _round(dt_i / 1_000_000, np)
        elif dt_i >= 1_000_000_000:
            label = seconds(int(dt_i / 1_000_000_000))
    elif time_unit == "us":
        if dt_i < 1000:
            label = "%dus" % _round(dt_i, np)
        elif dt_i < 1_000_000:
            label = "%dms" % _round(dt_i / 1000, np)
        elif dt_i >= 1_000_000:
            label = seconds(int(dt_i / 1_000_000))
    elif time_unit == "ms":
        if dt_i < 1000:
            label = "%dms" % _round(dt_i, np)
        elif dt_i >= 1000:
            label = seconds(int(dt_i / 1000))
    elif time_unit == "s":
        value, unit = rounded_time_label_second(dt_i)
        label = "%d%s" % (value, unit)
    elif time_unit == "m":
        if dt_i < 60:
            label = "%dm" % _round(dt_i, np)
        elif dt_i < 1440:
            label = "%dh" % _round(dt_i / 60, np)
        elif dt_i >= 1440:
            label = "%dD" % _round(dt_i / 1440, np)
    elif time_unit == "h":
        if dt_i < 24:
            label = "%dh" % _round(dt_i, np)
        elif dt_i < 8760:
            label = "%dD" % _round(dt_i / 24, np)
        elif dt_i >= 8760:
            label = "%dy" % _round(dt_i / 8760, np)
    elif time_unit == "D":
        if dt_i < 730:
            label = "%dD" % _round(dt_i, np)
        elif dt_i >= 730:
            label = "%dy" % _round(dt_i / 365, np)
    return label  # noqa: F821 - unbound for an unknown unit or a NaN difference, as documented


def rounded_time_label_second(dt_i):
    """(value, unit) of ``dt_i`` seconds rounded in seconds, minutes, hours or days."""
    import numpy as np

    if dt_i < 60:
        value, unit = _round(dt_i, np), "s"
    elif dt_i < 3600:
        value, unit = _round(dt_i / 60, np), "m"
    elif dt_i < 86400:
        value, unit = _round(dt_i / 3600, np), "h"
    elif dt_i >= 86400:
        value, unit = _round(dt_i / 86400, np), "D"
    return value, unit  # noqa: F821


def show_model(result, note="", show_diagonal=False, shorten_mode=0):
    """Log-likelihood curve, decays and base intensities, and the impact matrix of a fitted model:
    {"loglik": {"fig", "ax"}, "beta_mu": {"fig", "ax"}, "A": {"fig", "ax"}}."""
    try:
        import matplotlib.pyplot as plt
    except ImportError as e:
        _install_hint(e, "matplotlib")
    try:
        import seaborn as sb

        sb.set()
    except ImportError as e:
        _install_hint(e, "seaborn")
    import numpy as np
    import pandas as pd
    from divevi_ro_zera.deps.fennex.exceptions import TSError

    if "event_list" not in result or "learned_params" not in result:
        raise TSError("event_list or learned_params not found")
    if not (shorten_mode == 0 or shorten_mode == 1):
        raise TSError("shorten_mode must be 0 or 1, not {}".format(shorten_mode))
    event_list = result.get("event_list")
    params = result.get("learned_params")
    for key in ("mu", "beta", "loglik", "A"):
        if key not in params:
            raise TSError("mu/beta/loglik/A not found")
    mu, beta, loglik, A = params.get("mu"), params.get("beta"), params.get("loglik"), params.get("A")
    if shorten_mode == 0:
        labels = event_list
    else:
        labels = np.array(pd.Series([str(e) for e in event_list]).str.split("-").str[-1].tolist())

    fig_ll, ax_ll = plt.subplots(1, 1, tight_layout=True)
    title = "log-likelihood (maximum={:.7g})".format(loglik[-1]) + note
    curve = pd.Series(list(loglik), index=np.arange(1, len(loglik) + 1)).iloc[10:]
    curve.plot(ax=ax_ll, color="black", title=title, xlabel="Number of MM iterations")

    fig_bm, ax_bm = plt.subplots(1, 2, sharey=True)
    pd.Series(list(beta), index=list(labels))[::-1].plot.barh(ax=ax_bm[0], color="black", title="beta")
    pd.Series(list(mu), index=list(labels))[::-1].plot.barh(ax=ax_bm[1], color="black", title="mu")

    A = np.array(A)
    matrix = A if show_diagonal else A - np.diag(np.diag(A))
    table = pd.DataFrame(matrix, index=list(labels), columns=list(labels))
    fig_a, ax_a = plt.subplots(figsize=(6, 5), tight_layout=True)
    sb.heatmap(table, ax=ax_a, cmap="hot", square=True)
    ax_a.set_title("A " + note)
    return {"loglik": {"fig": fig_ll, "ax": ax_ll}, "beta_mu": {"fig": fig_bm, "ax": ax_bm},
            "A": {"fig": fig_a, "ax": ax_a}}


def show_multivariate_points(timestamps, event_types, figsize=(12, 2), alpha=0.5, marker="|", linewidths=1,
                             markersize=100):
    """Strip chart of a multivariate event sequence, one row per event type: (event_list, plt, fig, axes)."""
    try:
        import matplotlib.pyplot as plt
    except ImportError as e:
        _install_hint(e, "matplotlib")
    import numpy as np

    event_list = np.unique(event_types)
    D = len(event_list)
    fig, axes = plt.subplots(D, 1, figsize=figsize, sharex=True)
    if D == 1:
        axes = [axes]
    for k in range(D):
        mask = np.asarray(event_types) == event_list[k]
        timestamps_of_k = np.asarray(timestamps)[mask]
        yy = np.repeat(0, len(timestamps_of_k))
        axes[k].scatter(timestamps_of_k, yy, marker=marker, linewidths=linewidths, alpha=alpha, color="black",
                        s=markersize)
        axes[k].xaxis.set_visible(False)
        axes[k].yaxis.set_visible(False)
        axes[k].axis("off")
    fig.tight_layout()
    return event_list, plt, fig, axes
