"""The trend-residual forecaster's documented steps written out literally with pandas
frames, column by column, as the reference of the tests and the benchmark.

The functions take a forecaster for its configuration and (except ``fit_state``) its
fitted components, and redo the computation the documented way.
"""
import numpy as np
import pandas as pd
import scipy.stats as st


def fit_state(forecaster, X):
    """The learned state of fitting ``X`` with the forecaster's fitted components and window:
    the working and exogenous frames, the training table, spreads and start vector."""
    g = forecaster
    is_exo = g.feature_columns != None  # noqa: E711
    L = g.i_lookback_win
    frame = pd.DataFrame(X[:, g.target_columns] if is_exo else X, columns=["Singal"])
    n = frame.shape[0]
    frame["row_number"] = np.arange(0, n)
    frame["time"] = frame["row_number"]
    state = {}
    if is_exo:
        exo_cols = list(set(g.feature_columns) - set(g.target_columns))
        names = ["e_" + str(i) for i in exo_cols]
        eX = pd.DataFrame(X[:, exo_cols], columns=names)
        if exo_cols:
            state["exo_mean"] = np.repeat(np.nanmean(X[-L:][:, exo_cols], axis=0).reshape(1, -1),
                                          g.prediction_win, axis=0)
    frame["Trend"] = g.trend_model.predict(frame["time"].values.reshape(-1, 1))
    frame["Trend_Res"] = frame["Singal"] - frame["Trend"]
    r = frame["Trend_Res"].values
    state["trend_res_stdev"] = np.sqrt((1 / (n - 2)) * np.sum(r ** 2))
    X_col = ["Trend_Res"]
    for j in range(1, L):
        X_col.append("Trend_Res_" + str(j))
        frame["Trend_Res_" + str(j)] = frame["Trend_Res"].shift(j)
    frame["Trend_Res_y"] = frame["Trend_Res"].shift(-1)
    inputs = list(X_col)
    if is_exo:
        mdl = []
        for name in names:
            eX[name + "_xy"] = eX[name].shift(-1)
            mdl.append(name + "_xy")
        joint = pd.concat([frame, eX], axis=1)
        inputs += mdl
        table = joint[inputs + ["Trend_Res_y"]].dropna().copy()
        state.update(eX_=eX, jointX_eX=joint, mdl_eX_name_=mdl, eX_name_=names)
    else:
        table = frame[inputs + ["Trend_Res_y"]].dropna().copy()
    if table.sum().sum() == 0.0:
        table = table.replace(0.0, 1e-10)
    small = table.abs() < 1e-10
    if small.sum().sum() == table.shape[0] * table.shape[1]:
        table[small] = 1e-10
    ypred = g.residual_model.predict(table[inputs].values)
    m = len(table)
    state["res_res_stdev"] = np.sqrt((1 / (m - 2)) * np.sum((table["Trend_Res_y"].values - ypred) ** 2))
    state["table"] = table
    state["X_col"] = X_col
    state["predict_lookup"] = frame.loc[n - 1, X_col].tolist()
    return state


def prepare(forecaster, newX):
    """(last time, lag vector newest first) after the stored history followed by ``newX``."""
    g = forecaster
    a = pd.DataFrame(g.X["Singal"], columns=["Singal"])
    b = pd.DataFrame(newX[:, g.target_columns] if g.feature_columns != None else newX,  # noqa: E711
                     columns=["Singal"])
    joined = pd.concat([a, b])
    joined.reset_index(drop=True, inplace=True)
    joined["row_number"] = np.arange(0, joined.shape[0])
    joined["time"] = joined["row_number"]
    joined["Trend"] = g.trend_model.predict(joined["time"].values.reshape(-1, 1))
    joined["Trend_Res"] = joined["Singal"] - joined["Trend"]
    lags = list(joined["Trend_Res"])[-1 * g.i_lookback_win:]
    lags.reverse()
    return joined["time"].max(), lags


def _start(g, X):
    return (g.maxT, list(g.predict_lookup)) if X is None else prepare(g, X)


def predict(forecaster, X=None, supporting_features=None, prediction_win=None):
    """The point forecast, step by step with one-row predictions of both components."""
    g = forecaster
    is_exo = g.feature_columns != None  # noqa: E711
    prediction_win = g.prediction_win if prediction_win is None else prediction_win
    t, lags = _start(g, X)
    values = []
    for k in range(prediction_win):
        row = lags
        if is_exo:
            row = list(lags)
            if len(g.exo_cols) > 0:
                if supporting_features is None:
                    supporting_features = g.exo_mean
                row += list(supporting_features[k])
        ans = g.residual_model.predict(np.array(row).reshape(1, -1))
        trend = g.trend_model.predict(np.array([[t + k + 1]]))
        values.append(list(ans + trend)[0])
        lags.pop()
        lags.insert(0, ans[0])
    return np.array(values)


def predict_interval(forecaster, X=None, prediction_win=None, percentile=95, supporting_features=None):
    """Bounds of each step: the point forecast widened by z times the two spreads."""
    g = forecaster
    prediction_win = g.prediction_win if prediction_win is None else prediction_win
    zval = st.norm.ppf(1 - ((100 - percentile) * 0.01) / 2)
    a, b = zval * g.res_res_stdev, zval * g.trend_res_stdev
    t, lags = _start(g, X)
    rows = []
    for k in range(prediction_win):
        row = list(lags) + (list(supporting_features[k]) if supporting_features is not None else [])
        ans = g.residual_model.predict(np.array(row).reshape(1, -1))
        ans_1 = g.trend_model.predict(np.array([[t + k + 1]]))
        rows.append([list((ans - a) + (ans_1 - b))[0], list((ans + a) + (ans_1 + b))[0]])
        lags.pop()
        lags.insert(0, ans[0])
    return np.array(rows)


def update_multiple_observations(forecaster, newX, pred_horizon=1):
    """The prediction table over the stored signal followed by ``newX``, pass by pass."""
    g = forecaster
    is_exo = g.feature_columns != None  # noqa: E711
    L = g.i_lookback_win
    _X = pd.DataFrame(g.X["Singal"], columns=["Singal"])
    _nX = pd.DataFrame(newX[:, g.target_columns] if is_exo else newX, columns=["Singal"])
    m = newX.shape[0]
    _X = pd.concat([_X, _nX])
    _X.reset_index(drop=True, inplace=True)
    _X["row_number"] = np.arange(0, _X.shape[0])
    _X["time"] = _X["row_number"]
    _X["Trend"] = g.trend_model.predict(_X["time"].values.reshape(-1, 1))
    _X["Trend_Res"] = _X["Singal"] - _X["Trend"]
    for k in range(1, L):
        _X["Trend_Res_" + str(k)] = _X["Trend_Res"].shift(k)
    if is_exo:
        _eX = g.eX_[g.eX_name_].copy()
        _neX = pd.DataFrame(newX[:, g.eX_idx_], columns=g.eX_name_)
        _eX = pd.concat([_eX, _neX])
        _eX.reset_index(drop=True, inplace=True)
        for name in g.eX_name_:
            _eX[name + "_xy"] = _eX[name].shift(-1)
        joint = pd.concat([_X, _eX], axis=1)
        inputs = g.X_col + g.mdl_eX_name_
        tmp = joint[inputs + ["Trend", "time"]].dropna().copy()
    else:
        inputs = g.X_col
        tmp = _X.dropna().copy()
    tmp["pred_residual"] = g.residual_model.predict(tmp[inputs].values)
    tmp["pred_residual_1"] = tmp["pred_residual"].shift(1)
    tmp["predicted_y"] = tmp["pred_residual_1"] + tmp["Trend"]
    tmp["predicted_y_0"] = tmp["predicted_y"].copy()
    tmp = tmp.dropna()
    columns = ["predicted_y_0"]
    for i in range(1, pred_horizon):
        tmp["Singal"] = tmp["predicted_y"]
        tmp["time"] = tmp["time"] + 1
        tmp["Trend_Res"] = tmp["Singal"] - tmp["Trend"]
        tmp["pred_residual"] = g.residual_model.predict(tmp[inputs].values)
        tmp["Trend"] = g.trend_model.predict(tmp["time"].values.reshape(-1, 1))
        tmp["predicted_y_" + str(i)] = tmp["pred_residual"] + tmp["Trend"]
        tmp["predicted_y"] = tmp["predicted_y_" + str(i)]
        columns.append("predicted_y_" + str(i))
        for k in range(L - 1, 1, -1):
            tmp["Trend_Res_" + str(k)] = tmp["Trend_Res_" + str(k - 1)]
        tmp["Trend_Res_1"] = tmp["Trend_Res"]
    t = tmp.shape[0]
    s = max(t - m, 0)
    if pred_horizon == 1:
        return tmp["predicted_y_0"].values[s:t]
    return tmp[columns].values[s:-(pred_horizon - 1)]


def make_table(n, seed=0, exogenous=0, period=12, missing=()):
    """A table of n rows: column 0 a trending seasonal signal, then `exogenous` columns that
    move the signal of the next row; the rows of `missing` have no value in the last column."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    exo = rng.normal(size=(n, exogenous))
    signal = 10 + 0.05 * t + np.sin(2 * np.pi * t / period) + 0.2 * rng.normal(size=n)
    if exogenous:
        signal[1:] += 0.5 * exo[:-1].sum(axis=1)
    table = np.column_stack([signal, exo])
    for row in missing:
        table[row, -1] = np.nan
    return table
