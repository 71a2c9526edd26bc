"""Rolled forecasts of models with exogenous columns, against a row-by-row reference of the roll-out."""
import numpy as np
import pytest
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import MinMaxScaler, StandardScaler

from divevi_ro_zera.sklearn._exog_rollout import build_segments, native_present_rows
from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor as Regressor
from divevi_ro_zera.sklearn.raesveil import get_future_exogenous_input
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowExogenousTransformer, SmallDataWindowTransformer


class SlowWindow(SmallDataWindowTransformer):
    """The plain lag window under another class: the roll-out runs its steps segment by segment."""


class SlowExogenousWindow(SmallDataWindowExogenousTransformer):
    pass


def reference_rollout(model, X, supporting_features=None):
    """The roll-out step by step: every segment passed through the pipeline's steps at every step."""
    fc, tc = model.feature_columns, model.target_columns
    t_idx = [i for i, c in enumerate(fc) if c in tc]
    e_idx = [i for i, c in enumerate(fc) if c not in tc]
    H = model.prediction_horizon
    future = (get_future_exogenous_input(model.exogenous_imputer, supporting_features, X, e_idx, H)
              if e_idx else None)
    steps = model.regressor_.steps
    window, imputer = steps[0][1], steps[1][1]
    scaler = steps[2][1] if "SVR" in model.short_name else None
    est = steps[-1][1]
    lookahead = getattr(window, "lookahead_window", 0)
    maxwin = model.lookback_window + 1 + lookahead
    n, F = X.shape
    seg = np.full((n, maxwin, F), np.nan)
    for l in range(n):
        for p in range(maxwin):
            r = l + lookahead - (maxwin - 1) + p
            if 0 <= r < n:
                seg[l, p] = X[r]
    if e_idx and lookahead > 0:
        seg[-1, -1, e_idx] = future[0]

    def model_input():
        rows = []
        for j in range(n):
            z = imputer.transform(window.transform(seg[j]))
            if scaler is not None:
                z = scaler.transform(z)
            rows.append(z[-1 - lookahead])
        return np.array(rows)

    Xt, out = model_input(), []
    for k in range(H):
        yt = est.predict(Xt).reshape(n, -1)
        out.append(yt)
        if k == H - 1:
            break
        for i in range(n):
            seg[i, :-1] = seg[i, 1:].copy()
            if t_idx:
                seg[i, -1 - lookahead, t_idx] = yt[i]
            if e_idx:
                seg[i, -1, e_idx] = seg[i + 1, -1, e_idx] if i < n - 1 else future[k + lookahead]
        Xt = model_input()
    return np.concatenate(out, axis=1)


def pipeline(window, scaler=None, regressor=None):
    steps = [("window", window), ("impute", SimpleImputer())]
    if scaler is not None:
        steps.append(("scale", scaler))
    return Pipeline(steps + [("est", regressor if regressor is not None else LinearRegression())])


def ahead(lookback, columns, slow=False):
    cls = SlowExogenousWindow if slow else SmallDataWindowExogenousTransformer
    return cls(lookback_window=lookback, lookahead_columns=columns)


def plain(lookback, slow=False, **kwargs):
    return (SlowWindow if slow else SmallDataWindowTransformer)(lookback_window=lookback, **kwargs)


CASES = {
    "look-ahead exogenous columns": dict(features=[0, 1, 2], targets=[0],
                                         window=lambda slow: ahead(4, [1, 2], slow)),
    "two targets, standard scaler": dict(features=[0, 1, 2], targets=[0, 1], short_name="LinearSVR",
                                         window=lambda slow: plain(4, slow), scaler=StandardScaler),
    "min-max scaler with clipping": dict(features=[2, 0, 1], targets=[1], short_name="SVR",
                                         window=lambda slow: ahead(3, 0, slow),
                                         scaler=lambda: MinMaxScaler(feature_range=(-1, 1), clip=True)),
    "scaling without centring": dict(features=[0, 1, 2], targets=[0], short_name="SVR",
                                     window=lambda slow: ahead(2, np.array([2, 1]), slow),
                                     scaler=lambda: StandardScaler(with_mean=False)),
    "no target among the features": dict(features=[1, 2], targets=[0], window=lambda slow: ahead(3, [-1], slow)),
    "longer lag window than the segments": dict(features=[0, 1], targets=[0], window=lambda slow: plain(7, slow)),
    "cached training window": dict(features=[0, 1], targets=[0],
                                   window=lambda slow: plain(3, slow, cache_last_window_trainset=True)),
    "unscaled despite a scaler step": dict(features=[0, 2], targets=[0], short_name="svr",
                                           window=lambda slow: plain(4, slow), scaler=StandardScaler),
}


def build(case, slow=False, horizon=5, lookback=4):
    spec = CASES[case]
    scaler = spec.get("scaler")
    return Regressor(feature_columns=spec["features"], target_columns=spec["targets"],
                     regressor=pipeline(spec["window"](slow), scaler() if scaler else None, Ridge(alpha=0.3)),
                     lookback_window=lookback, prediction_horizon=horizon, short_name=spec.get("short_name", ""))


@pytest.mark.parametrize("case", sorted(CASES))
@pytest.mark.parametrize("given", [False, True])
def test_rollout_matches_the_step_by_step_reference(case, given, series_table):
    X = series_table[:60]
    fast = build(case).fit(X, None)
    slow = build(case, slow=True).fit(X, None)
    rows = fast._input_data_transformation(series_table[60:90])
    exogenous = len([c for c in fast.feature_columns if c not in fast.target_columns])
    future = None
    if given:
        future = np.arange(3.0 * exogenous).reshape(3, exogenous)
        future[1, 0] = np.nan
    for model, native in ((fast, True), (slow, False)):
        window, imputer = model.regressor_.steps[0][1], model.regressor_.steps[1][1]
        scaler = model.regressor_.steps[2][1] if "SVR" in model.short_name else None
        rows_of = native_present_rows(window, imputer, scaler, model.lookback_window, rows.shape[1],
                                      imputer.n_features_in_)
        assert (rows_of is not None) is native
    want = reference_rollout(fast, rows, future)
    assert want.shape == (30, 5 * len(fast.target_columns))
    np.testing.assert_array_equal(fast._predict_rolling_exog(rows, supporting_features=future), want)
    np.testing.assert_array_equal(slow._predict_rolling_exog(rows, supporting_features=future), want)


def test_forecasts_through_predict(series_table):
    model = build("look-ahead exogenous columns").fit(series_table, None)
    future = np.column_stack([np.linspace(0, 1, 5), np.linspace(1, 0, 5)])
    got = model.predict(series_table[-20:], supporting_features=future)
    want = reference_rollout(model, series_table[-4:], future)[-1].reshape(5, 1)
    np.testing.assert_array_equal(got, want)
    # values of the wrong shape are dropped: the training means stand in
    np.testing.assert_array_equal(model.predict(series_table[-20:], supporting_features=future[:3]),
                                  reference_rollout(model, series_table[-4:])[-1].reshape(5, 1))
    # future values alone forecast again from the training window
    np.testing.assert_array_equal(model.predict(supporting_features=future), want)


def test_segments_and_their_first_lookahead_row(series_table):
    X = np.arange(6.0).reshape(3, 2)
    seg = build_segments(X, 5, 0)  # window of 4 rows, no look-ahead
    assert np.isnan(seg[0, :4]).all() and np.array_equal(seg[0, 4], X[0])
    assert np.isnan(seg[2, :2]).all() and np.array_equal(seg[2, 2:], X)
    model = build("look-ahead exogenous columns", horizon=2).fit(series_table, None)
    row = series_table[:1]
    seen = []
    est = model.regressor_.steps[-1][1]
    model.regressor_.steps[-1] = ("est", Recorder(est, seen))
    model._predict_rolling_exog(row, supporting_features=np.array([[7.0, 8.0], [9.0, 10.0]]))
    first = seen[0][0]  # lags of rows 1..4 of the segment, then the look-ahead values of row 5
    np.testing.assert_array_equal(first[-2:], [7.0, 8.0])
    np.testing.assert_array_equal(first[-5:-2], row[0])


class Recorder:
    def __init__(self, est, seen):
        self.est, self.seen = est, seen

    def predict(self, X):
        self.seen.append(np.array(X))
        return self.est.predict(X)


def test_edges_of_the_horizon_and_window(series_table, capsys):
    X = series_table[:30]
    one = build("look-ahead exogenous columns", horizon=1).fit(X, None)
    calls = []
    one.regressor_.steps[-1] = ("est", Recorder(one.regressor_.steps[-1][1], calls))
    assert one._predict_rolling_exog(X).shape == (30, 1) and len(calls) == 1
    none = build("look-ahead exogenous columns", horizon=0).fit(X, None)
    assert none._predict_rolling_exog(X) is None
    assert none.predict(X).shape == (0, 1)
    wide = build("look-ahead exogenous columns").fit(X, None)
    wide.regressor_.steps[0][1].lookahead_window = 2
    with pytest.raises(ValueError, match="lookahead greater than one is not supported"):
        wide._predict_rolling_exog(X)
    # debug: two lines before the first step and four per step
    model = build("two targets, standard scaler", horizon=3).fit(X, None)
    model.debug = True
    model._predict_rolling_exog(X[:5])
    labels = [line.split(" ")[0] for line in capsys.readouterr().out.splitlines() if line[:1].isalpha()]
    assert labels == ["targets:", "exogenous:"] + ["Xt:", "Xt:", "yt", "yt:"] * 3


def test_inputs_stay_unchanged_and_bad_values_are_refused(series_table):
    model = build("look-ahead exogenous columns").fit(series_table, None)
    X = series_table[:20].copy()
    future = np.ones((5, 2))
    before = X.copy(), future.copy()
    model._predict_rolling_exog(X, supporting_features=future)
    np.testing.assert_array_equal(X, before[0])
    np.testing.assert_array_equal(future, before[1])
    with pytest.raises(AssertionError):
        model._predict_rolling_exog(X, supporting_features=np.ones((5, 3)))
    # an infinite prediction reaches the imputer step, which refuses it as it would segment by segment
    est = model.regressor_.steps[-1][1]
    model.regressor_.steps[-1] = ("est", type("Inf", (), {"predict": lambda self, rows: np.full(len(rows), np.inf)})())
    with pytest.raises(ValueError, match="infinity"):
        model._predict_rolling_exog(X)
    model.regressor_.steps[-1] = ("est", est)
    # a regressor with the wrong number of values per row fails when they are written back
    model.regressor_.steps[-1] = ("est", type("Two", (), {"predict": lambda self, rows: np.ones((len(rows), 2))})())
    model.target_columns = [0, 1]
    model.feature_columns = [0, 1, 2, 3]
    with pytest.raises(ValueError):
        model._predict_rolling_exog(np.ones((4, 4)))
