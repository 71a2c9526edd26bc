"""Rounded time labels and the Hawkes model plots, checked on their artists (Agg backend)."""
import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402

from divevi_ro_zera.deps.fennex.exceptions import TSError  # noqa: E402
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms import prekrim  # noqa: E402
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.prekrim import (  # noqa: E402
    rounded_time_label, rounded_time_label_second, show_causal_triggers_of, show_model, show_multivariate_points)


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


@pytest.mark.parametrize("dt, expected", [
    (62.3, (1, "m")), (60, (1, "m")), (3600, (1, "h")), (86400, (1, "D")), (59.5, (60, "s")), (3599, (60, "m")),
    (86399, (24, "h")), (90, (2, "m")), (150, (2, "m")), (2.5, (2, "s")), (0.5, (0, "s")), (0, (0, "s")),
    (-90, (-90, "s")), (-0.4, (0, "s")), (1_000_000_000, (11574, "D")), (7200, (2, "h")), (7200.0, (2, "h")),
])
def test_seconds_label(dt, expected):
    assert rounded_time_label_second(dt) == expected
    assert type(rounded_time_label_second(dt)[0]) is int


@pytest.mark.parametrize("dt, unit, label", [
    (62.3, "s", "1m"), (62.3, "", "62"), (2.5, "", "2"), (3.5, "", "4"), (0, "", "0"), (0, "D", "0D"),
    (1000, "ns", "1us"), (1_000_000, "ns", "1ms"), (1_000_000_000, "ns", "1s"), (1000, "us", "1ms"),
    (1_000_000, "us", "1s"), (1000, "ms", "1s"), (60, "m", "1h"), (1440, "m", "1D"), (24, "h", "1D"),
    (8760, "h", "1y"), (730, "D", "2y"), (999.5, "ns", "1000ns"), (999_999_999, "ns", "1000ms"),
    (8759, "h", "365D"), (729, "D", "729D"), (-2500, "ns", "-2500ns"), (-90, "m", "-90m"), (-90, "s", "-90s"),
    (1999, "ms", "1s"), (1.999, "s", "2s"), (1_900_000_000, "ns", "1s"), (119_900_000_000, "ns", "2m"),
])
def test_labels(dt, unit, label):
    assert rounded_time_label(dt, unit) == label


def test_label_failures():
    for unit in ("S", "sec", "d", None):
        with pytest.raises(UnboundLocalError, match="label"):
            rounded_time_label(5, unit)
    with pytest.raises(UnboundLocalError, match="value"):
        rounded_time_label(float("nan"), "s")
    with pytest.raises(UnboundLocalError, match="label"):
        rounded_time_label(float("nan"), "ms")
    with pytest.raises(ValueError):
        rounded_time_label(float("nan"), "")
    with pytest.raises(OverflowError):
        rounded_time_label_second(float("inf"))
    with pytest.raises(TypeError):
        rounded_time_label(5)


def model(n_types=3, loglik_len=25):
    rng = np.random.default_rng(0)
    return {"event_list": np.array(["net-db-timeout", "disk_full", "a-b-"][:n_types]),
            "learned_params": {"mu": rng.uniform(size=n_types), "beta": rng.uniform(size=n_types),
                               "loglik": list(np.linspace(-2000, -1234.56789, loglik_len)),
                               "A": rng.uniform(0.1, 1, size=(n_types, n_types))}}


def test_show_model_figures():
    result = model()
    out = show_model(result, note="run 3")
    assert list(out) == ["loglik", "beta_mu", "A"] and all(list(v) == ["fig", "ax"] for v in out.values())
    ax = out["loglik"]["ax"]
    assert ax.get_title() == "log-likelihood (maximum=-1234.568)run 3"
    line = ax.get_lines()[0]
    assert list(line.get_xdata()) == list(range(11, 26)) and ax.get_xlabel() == "Number of MM iterations"
    beta_ax, mu_ax = out["beta_mu"]["ax"]
    assert beta_ax.get_title() == "beta" and mu_ax.get_title() == "mu"
    assert [t.get_text() for t in beta_ax.get_yticklabels()] == ["a-b-", "disk_full", "net-db-timeout"]
    widths = [p.get_width() for p in mu_ax.patches]
    np.testing.assert_allclose(widths, result["learned_params"]["mu"][::-1])
    heat = out["A"]["ax"]
    assert heat.get_title() == "A run 3" and tuple(out["A"]["fig"].get_size_inches()) == (6, 5)
    values = heat.collections[0].get_array().reshape(3, 3)
    assert np.all(np.diag(values) == 0)
    shown = show_model(result, show_diagonal=True, shorten_mode=1.0)
    np.testing.assert_allclose(shown["A"]["ax"].collections[0].get_array().reshape(3, 3),
                               result["learned_params"]["A"])
    assert [t.get_text() for t in shown["beta_mu"]["ax"][0].get_yticklabels()] == ["", "disk_full", "timeout"]
    assert shown["A"]["ax"].get_title() == "A "
    short = show_model(model(loglik_len=10))
    assert len(short["loglik"]["ax"].get_lines()[0].get_xdata()) == 0


def test_show_model_refusals():
    figures = plt.get_fignums()
    with pytest.raises(TSError, match="event_list or learned_params not found"):
        show_model({"event_list": []})
    bad = model()
    del bad["learned_params"]["A"]
    with pytest.raises(TSError, match="mu/beta/loglik/A not found"):
        show_model(bad)
    with pytest.raises(TSError):
        show_model(model(), shorten_mode=2)
    assert plt.get_fignums() == figures


def test_event_points():
    ts = np.array([1.0, 2.0, 3.0, 4.5, 6.0])
    types = np.array(["b", "a", "b", "c", "a"])
    event_list, module, fig, axes = show_multivariate_points(ts, types)
    assert list(event_list) == ["a", "b", "c"] and module is plt and len(axes) == 3
    assert tuple(fig.get_size_inches()) == (12, 2)
    offsets = axes[1].collections[0].get_offsets()
    assert list(offsets[:, 0]) == [1.0, 3.0] and list(offsets[:, 1]) == [0, 0]
    assert not axes[0].axison
    single = show_multivariate_points(ts[:2], np.array(["x", "x"]), marker="o", markersize=5)
    assert isinstance(single[3], list) and single[3][0].collections[0].get_sizes()[0] == 5


def triggers(N=50, Nh=10, seed=0):
    rng = np.random.default_rng(seed)
    qhist = rng.uniform(0, 0.1, size=(N + 1, Nh))
    qself = rng.uniform(0, 0.1, size=N + 1)
    qhist[0], qself[0] = np.nan, np.nan
    timestamps = np.cumsum(rng.uniform(1, 5, size=N + 1))
    types = np.array(["net-db-timeout" if i % 2 else "disk-full" for i in range(N + 1)])
    return qself, qhist, timestamps, types


def test_instance_trigger_bars(capsys):
    qself, qhist, ts, types = triggers()
    fig, ax = show_causal_triggers_of(42, qself, qhist, ts, types)
    assert capsys.readouterr().out == "num_bars has been adjusted to Nh=10\n"
    heights = [p.get_height() for p in ax.patches]
    np.testing.assert_allclose(heights, list(qhist[42, :10]) + [qself[42]])
    assert [tuple(p.get_facecolor()[:3]) for p in ax.patches][-1] == (1.0, 0.0, 0.0)
    assert ax.get_xticklabels()[-1].get_color() == "red"
    assert ax.get_title() == "n=42 (type:disk-full) t[n]={:.1f}".format(ts[42])
    assert ax.get_ylim()[1] == pytest.approx(max(heights) * 1.15)
    fig, ax = show_causal_triggers_of(42, qself, qhist, ts, types, num_bars=4, short_event_type=True)
    assert len(ax.patches) == 4 and capsys.readouterr().out == ""
    assert [t.get_text() for t in ax.get_xticklabels()] == ["timeout", "full", "timeout", "full"]
    fig, ax = show_causal_triggers_of(3, qself, qhist, ts, types)
    np.testing.assert_allclose([p.get_height() for p in ax.patches][:3], qhist[3, :3])
    assert len(show_causal_triggers_of(1, qself, qhist, ts, types)[1].patches) == 2


def test_instance_trigger_annotations():
    qself, qhist, ts, types = triggers()
    qhist[20] = 0.005
    qhist[20, 9] = 0.5  # event 19, one step before 20
    qhist[20, 5] = 0.01  # at the threshold: not annotated
    qself[20] = 0.9
    fig, ax = show_causal_triggers_of(20, qself, qhist, ts, types, time_unit="s")
    texts = [t.get_text() for t in ax.texts]
    assert texts == [rounded_time_label(ts[20] - ts[19], "s")]
    fig, ax = show_causal_triggers_of(20, qself, qhist, ts, types, num_bars_annotated=0)
    assert len(ax.texts) == 0
    _, ax = show_causal_triggers_of(1, qself, np.nan_to_num(qhist), np.array([0.0, 18262.0] + [0.0] * 49), types,
                                    time_unit="D")
    assert ax.get_title().endswith("t[n]=2020-01-01 00:00:00")


def test_instance_trigger_refusals(monkeypatch, capsys):
    qself, qhist, ts, types = triggers()
    for n in (0, 51):
        with pytest.raises(TSError, match=r"n=%d is invalid. Must be in \[1,N\]." % n):
            show_causal_triggers_of(n, qself, qhist, ts, types)
    with pytest.raises(TSError, match="qself or qhist size inconsistent with timestamps"):
        show_causal_triggers_of(5, qself[:-1], qhist, ts, types)
    with pytest.raises(TSError, match="invalid time_unit"):
        show_causal_triggers_of(5, qself, qhist, ts, types, time_unit=5)
    # Without matplotlib: a hint line, then the unbound name.
    import builtins

    real_import = builtins.__import__

    def no_matplotlib(name, *args, **kwargs):
        if name.startswith("matplotlib"):
            raise ImportError("No module named 'matplotlib'")
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", no_matplotlib)
    capsys.readouterr()
    with pytest.raises(UnboundLocalError):
        prekrim.show_multivariate_points(ts, types)
    assert capsys.readouterr().out == "No module named 'matplotlib'. Install by running:\npip install matplotlib\n"
