"""The product pipeline under searches and on inputs it can't use: cloning, refusals that say
what is accepted."""
import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.impute import SimpleImputer
from sklearn.linear_model import Ridge
from sklearn.metrics import get_scorer, make_scorer, mean_absolute_error
from sklearn.model_selection import GridSearchCV, TimeSeriesSplit, cross_val_score
from sklearn.pipeline import Pipeline

from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowTransformer
from divevi_ro_zera.utils.nufroul import TSPipeline

SERIES = (np.sin(np.arange(120) / 5.0) + np.arange(120) / 50.0).reshape(-1, 1)
DATED = pd.Series(SERIES[:, 0], index=pd.date_range("2010-01-01", periods=120, freq="MS"), name="value")


def windowed(targets=(0,), features=None, horizon=2, **kwargs):
    step = QuenloWindowTransformedTargetRegressor(regressor=Pipeline([("est", Ridge())]), lookback_window=8,
                                                  prediction_horizon=max(horizon, 1), row_mean_center=True)
    features = list(targets) if features is None else features
    return TSPipeline([("windowed", step)], list(targets), features, horizon, **kwargs)


@pytest.mark.parametrize("targets, features", [([3, 1], [1, 3]), ([0], -1), (None, None), ([0], [0, 1])])
def test_clone_keeps_the_callers_column_lists(targets, features):
    p = TSPipeline([("windowed", Ridge())], targets, features, 3, memory=None, verbose=True,
                   feature_columns_names=["a", "b", "c", "d"])
    params = p.get_params(deep=False)
    assert params["target_columns"] is targets and params["feature_columns"] is features
    twin = clone(p)
    assert (twin.target_columns, twin.feature_columns, twin.is_exogenous_pipeline_) == \
        (p.target_columns, p.feature_columns, p.is_exogenous_pipeline_)
    assert twin.input_target_columns_ == p.input_target_columns_
    assert twin.verbose is True and twin.feature_columns_names == ["a", "b", "c", "d"]


def test_set_params_fixes_new_columns_like_the_constructor():
    p = windowed([0]).set_params(target_columns=[2, 1], feature_columns=-1, windowed__lookback_window=5)
    assert p.target_columns == [0, 1] and p.input_target_columns_ == [2, 1] and not p.is_exogenous_pipeline_
    assert p.get_params()["target_columns"] == [2, 1] and p.steps[0][1].lookback_window == 5
    p.set_params(feature_columns=[0, 1, 2])
    assert p.is_exogenous_pipeline_ and p.target_columns == [2, 1]


def following_rows_error(estimator, X, y=None):
    """Minus the MAE of the forecast of the fold's rows from the end of the training rows."""
    return -mean_absolute_error(X, estimator.predict(forecast_window=len(X)))


def test_searches_clone_and_score_the_pipeline():
    scorer = following_rows_error
    folds = TimeSeriesSplit(n_splits=3, test_size=10)
    pipe = windowed()
    scores = cross_val_score(pipe, SERIES, SERIES, cv=folds, scoring=scorer, error_score="raise")
    assert scores.shape == (3,) and np.all(np.isfinite(scores)) and np.all(scores <= 0)
    search = GridSearchCV(pipe, {"windowed__regressor__est__alpha": [0.1, 10.0]}, cv=folds, scoring=scorer,
                          error_score="raise").fit(SERIES, SERIES)
    assert search.best_params_["windowed__regressor__est__alpha"] in (0.1, 10.0)
    assert search.best_estimator_.predict().shape == (2, 1)
    assert pipe.steps[0][1].get_params()["regressor"].steps[0][1].alpha == 1.0  # the original stays unfitted
    with pytest.raises(NotFittedError):
        pipe.predict()


def exogenous():
    lags = Pipeline([("window", SmallDataWindowTransformer(lookback_window=4)), ("impute", SimpleImputer()),
                     ("est", Ridge())])
    step = QuenloWindowTransformedTargetRegressor(feature_columns=[0, 1], target_columns=[0], regressor=lags,
                                                  lookback_window=4, prediction_horizon=2)
    return TSPipeline([("windowed", step)], [0], [0, 1], 2)


def _exogenous_table():
    driver = np.cos(np.arange(120) / 7.0)
    return np.column_stack([SERIES[:, 0] + 0.8 * driver, driver])


@pytest.mark.parametrize("make, data", [(windowed, SERIES), (exogenous, _exogenous_table())],
                         ids=["endogenous", "exogenous"])
def test_default_scoring_ranks_forecasts_of_the_following_rows(make, data):
    """With no scorer given, every fold scores minus the MAE of the forecast of its rows from the
    end of its training rows (an exogenous pipeline given the fold's exogenous values)."""
    folds = TimeSeriesSplit(n_splits=3, test_size=10)
    search = GridSearchCV(make(), {"windowed__regressor__est__alpha": [0.01, 100.0]}, cv=folds,
                          error_score="raise").fit(data)
    scores = np.column_stack([search.cv_results_["split{}_test_score".format(i)] for i in range(3)])
    assert np.all(np.isfinite(scores)) and np.all(scores < 0)

    want = []
    for alpha in (0.01, 100.0):
        row = []
        for train, test in folds.split(data):
            fitted = make().set_params(windowed__regressor__est__alpha=alpha).fit(data[train])
            future = {"supporting_features": data[test][:, 1:]} if data.shape[1] > 1 else {}
            forecast = fitted.predict(forecast_window=len(test), **future)
            row.append(-mean_absolute_error(data[test][:, :1], forecast))
        want.append(row)
    np.testing.assert_allclose(scores, want, rtol=1e-12)
    assert search.best_params_["windowed__regressor__est__alpha"] == (0.01, 100.0)[int(np.argmax(np.mean(want, 1)))]
    assert np.all(np.isfinite(cross_val_score(make(), data, cv=folds, error_score="raise")))


def test_score_takes_the_inputs_predict_takes():
    pipe = windowed([1]).fit(np.hstack([SERIES * 3.0, SERIES]))
    wide, narrow = np.hstack([SERIES[:10] * 3.0, SERIES[:10]]), SERIES[:10]
    weights = np.arange(1.0, 11.0)
    expected = -mean_absolute_error(narrow, pipe.predict(forecast_window=10), sample_weight=weights)
    for rows in (wide, narrow, pd.DataFrame(wide, columns=["0", "1"])):
        assert pipe.score(rows, sample_weight=weights) == pytest.approx(expected, rel=1e-12)
    with pytest.raises(ValueError, match="The input must be a numpy array or a pandas data frame"):
        pipe.score(wide.tolist())


@pytest.mark.parametrize("make, call, kind, starts, mentions", [
    (lambda: windowed(horizon=0), lambda p: p.fit(SERIES), ValueError,
     "The prediction horizon must be an integer of at least 1", "it is 0"),
    (lambda: windowed(horizon=2.0), lambda p: p.fit(SERIES), ValueError,
     "The prediction horizon must be an integer", "2.0"),
    (windowed, lambda p: p.fit(SERIES[:, 0]), IndexError,
     "The input must be a two-dimensional array of rows by columns, but it has 1 dimension(s)", "reshape(-1, 1)"),
    (windowed, lambda p: p.fit(SERIES.tolist()), ValueError, "The input must be a numpy array", ""),
    (windowed, lambda p: p.fit(SERIES).predict(SERIES[:, 0]), ValueError,
     "The input must be a two-dimensional array of rows by columns, but it has 1 dimension(s)", "reshape(-1, 1)"),
    (windowed, lambda p: p.fit(SERIES).score(SERIES[:10, 0]), IndexError,
     "The input must be a two-dimensional array of rows by columns, but it has 1 dimension(s)", "reshape(-1, 1)"),
    (windowed, lambda p: p.fit(SERIES[None]), ValueError,
     "The input must be a two-dimensional array of rows by columns, but it has 3 dimension(s)", "X.reshape(-1, 1)."),
    (windowed, lambda p: p.fit(SERIES).predict(SERIES.tolist()), ValueError,
     "The input must be a numpy array or a pandas data frame", "list"),
    (lambda: windowed([5]), lambda p: p.fit(SERIES), ValueError, "The column indices [5] are outside the input",
     "from 0 to 0"),
    (lambda: windowed([0], [0, 4]), lambda p: p.fit(np.hstack([SERIES, SERIES])), ValueError,
     "The column indices [4]", "2 column(s)"),
    (windowed, lambda p: p.predict(), NotFittedError, "The pipeline is not fitted: call fit", "before predict"),
    (windowed, lambda p: p.fit(SERIES[:8]), ValueError, "Found array with 0 sample(s)",
     "The series has 8 rows, too few for lookback_window 8: give at least 9 rows"),
    (windowed, lambda p: p.fit(DATED.reset_index().to_numpy()), ValueError,
     "column 0 of the input holds date-times (Timestamp)", "series.to_numpy().reshape(-1, 1)"),
    (windowed, lambda p: p.fit(DATED.index.to_numpy().reshape(-1, 1)), ValueError,
     "column 0 of the input holds date-times (datetime64[ns])", "without a time column"),
    (windowed, lambda p: p.fit(SERIES).predict(DATED.reset_index().to_numpy()[-20:]), ValueError,
     "column 0 of the input holds date-times", "frame.drop(columns="),
    (windowed, lambda p: p.fit(SERIES).score(DATED.reset_index().to_numpy()[:10]), ValueError,
     "column 0 of the input holds date-times", "Leave the date-times out"),
    # a horizon changed after fit: refused until the pipeline is fitted again
    (windowed, lambda p: p.fit(SERIES).set_params(prediction_horizon=4).predict(forecast_window=4), ValueError,
     "The pipeline's prediction_horizon is 4, but its last step forecasts 2 rows", "its prediction_horizon is 2"),
    (windowed, lambda p: p.fit(SERIES).set_params(prediction_horizon=4, windowed__prediction_horizon=4).predict(),
     ValueError, "The pipeline's prediction_horizon is 4, but its last step forecasts 2 rows",
     "it was fitted for 2 rows: fit it again"),
    (windowed, lambda p: p.fit(SERIES).set_params(prediction_horizon=0).predict(forecast_window=2), ValueError,
     "The prediction horizon must be an integer of at least 1", "it is 0"),
])
def test_refusals_say_what_is_accepted(make, call, kind, starts, mentions):
    with pytest.raises(kind) as raised:
        call(make())
    assert str(raised.value).startswith(starts) and mentions in str(raised.value)


def test_negative_columns_and_target_only_inputs_still_work():
    table = np.hstack([SERIES * 2.0, SERIES])
    last = windowed([-1]).fit(table)
    assert np.allclose(last.predict(), windowed([0]).fit(SERIES).predict())
    assert np.allclose(last.predict(SERIES[-20:]), last.predict(table[-20:]))


def test_a_horizon_changed_after_fit_takes_effect_with_the_next_fit():
    pipe = windowed(horizon=2).fit(SERIES).set_params(prediction_horizon=4, windowed__prediction_horizon=4)
    with pytest.raises(ValueError, match="fit it again"):
        pipe.predict(forecast_window=4)
    refitted = pipe.fit(SERIES).predict(forecast_window=8)
    np.testing.assert_allclose(refitted, windowed(horizon=4).fit(SERIES).predict(forecast_window=8), rtol=1e-12)
    assert refitted.shape == (8, 1)

    # a pipeline saved before the fitted horizon was recorded predicts as it did
    state = windowed(horizon=2).fit(SERIES).__getstate__()
    del state["_fitted_horizon"]
    saved = TSPipeline.__new__(TSPipeline)
    saved.__setstate__(state)
    np.testing.assert_allclose(saved.predict(forecast_window=5), windowed(horizon=2).fit(SERIES).predict(forecast_window=5))


def test_a_dated_series_goes_in_as_its_values_in_a_column():
    """The session of a pandas Series with a date-time index: each mistake on the way is refused
    with the call that works, and the values in a column forecast as a plain array does."""
    pipe = windowed(horizon=3)
    with pytest.raises(ValueError, match="The input must be a numpy array"):
        pipe.fit(DATED)
    with pytest.raises(ValueError, match=r"X\.reshape\(-1, 1\)"):
        pipe.fit(DATED.to_numpy())
    forecast = pipe.fit(DATED.to_numpy().reshape(-1, 1)).predict(forecast_window=12)
    np.testing.assert_allclose(forecast, windowed(horizon=3).fit(SERIES).predict(forecast_window=12), rtol=1e-12)
    recent = DATED[-30:]
    np.testing.assert_allclose(pipe.predict(recent.to_frame()), pipe.predict(recent.to_numpy().reshape(-1, 1)))
    assert pipe.predict(recent.to_frame()).shape == (3, 1)


ROW_WISE = "forecasts the rows that follow X, not one value per row of X"


def row_wise_runs(scoring, with_y, n_jobs=None):
    folds = TimeSeriesSplit(n_splits=3, test_size=10)
    ys = (SERIES,) if with_y else ()
    return {
        "cross_val_score": lambda error_score: cross_val_score(windowed(), SERIES, *ys, cv=folds, scoring=scoring,
                                                               n_jobs=n_jobs, error_score=error_score),
        "GridSearchCV": lambda error_score: GridSearchCV(
            windowed(), {"windowed__regressor__est__alpha": [0.1, 10.0]}, cv=folds, scoring=scoring,
            refit=False, n_jobs=n_jobs, error_score=error_score).fit(SERIES, *ys),
    }


@pytest.mark.parametrize("run, scoring", [
    ("cross_val_score", "neg_mean_absolute_error"), ("cross_val_score", make_scorer(mean_absolute_error)),
    ("GridSearchCV", "neg_mean_absolute_error"), ("GridSearchCV", ["r2", "neg_mean_absolute_error"]),
], ids=["cross_val_score-string", "cross_val_score-make_scorer", "GridSearchCV-string", "GridSearchCV-several"])
@pytest.mark.parametrize("with_y", [False, True], ids=["no y", "y"])
def test_row_wise_scorers_are_refused_with_what_to_do(run, scoring, with_y):
    """scikit-learn's scorers compare predict(X) with y row by row; the forecast that follows X has no
    such rows: every fold says so (without y already at fit, before a fit in vain)."""
    with pytest.raises(ValueError, match=ROW_WISE) as raised:
        row_wise_runs(scoring, with_y)[run]("raise")
    assert "Leave scoring unset" in str(raised.value)
    assert ("predict(X) gave 2 rows after the 10 rows of X" in str(raised.value)) is with_y


def test_row_wise_scoring_surfaces_in_the_warnings_of_a_search():
    with pytest.warns(UserWarning, match=ROW_WISE):
        scores = row_wise_runs("neg_mean_absolute_error", True)["cross_val_score"](np.nan)
    assert np.isnan(scores).all()
    # every fit refused: the search says so instead of keeping its first candidate
    with pytest.raises(ValueError, match=ROW_WISE):
        row_wise_runs("neg_mean_absolute_error", False, n_jobs=2)["GridSearchCV"](np.nan)


def test_a_scorer_called_directly_is_refused_and_own_scorers_are_not():
    fitted = windowed().fit(SERIES[:100])
    with pytest.raises(ValueError, match=ROW_WISE):
        get_scorer("neg_mean_absolute_error")(fitted, SERIES[100:110], SERIES[100:110])

    def last_rows_error(estimator, X, y=None):   # the caller's own use of predict(X)
        return -mean_absolute_error(X[-2:], estimator.predict(X[:-2]))
    folds = TimeSeriesSplit(n_splits=3, test_size=10)
    for scoring in (last_rows_error, None):
        scores = cross_val_score(windowed(), SERIES, cv=folds, scoring=scoring, error_score="raise")
        assert np.all(np.isfinite(scores)) and np.all(scores <= 0)
