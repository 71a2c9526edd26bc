"""Reconstruction and relationship pipelines: fitting, training scores and the lookback history."""
import numpy as np
import pytest
from sklearn.decomposition import PCA

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.Keipraes import Keipraes
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten, TimeTensorTransformer

from score_pipeline_steps import PIPELINES, PCAReconstructor, Recorder, Scorer, Shifted, series, windows_of
from divevi_ro_zera.deps.drelm.time_series.pipeline.dreinou import ReconstructAD
from divevi_ro_zera.deps.drelm.time_series.pipeline.treiskouk import RelationshipAD

HISTORY = {ReconstructAD: "lookback_data_X_", RelationshipAD: "lookback_data_X"}


def _reconstruct(step, model, lookback=4, columns=(0, 1)):
    return ReconstructAD([("window", step), ("model", model)], feature_columns=list(columns), target_columns=[0],
                         lookback_win=lookback)


@pytest.mark.parametrize("step, flat", [(Flatten(), True), (TimeTensorTransformer(), False)])
def test_reconstruction_error_against_principal_components_of_the_windows(step, flat):
    X = series(120)
    lookback = 4
    pipeline = _reconstruct(step, PCAReconstructor(2), lookback).fit(X)
    # reference: the windows cut by hand and their reconstruction by an independent PCA
    windows = windows_of(X, lookback)
    table = windows.reshape(len(windows), -1)
    pca = PCA(2).fit(table)
    difference = np.abs(table - pca.inverse_transform(pca.transform(table))).reshape(windows.shape)
    expected = difference.reshape(len(windows), -1).mean(axis=1) if flat else difference.mean(axis=1).mean(axis=1)
    assert pipeline.training_error_.shape == (120, 1)
    assert np.isnan(pipeline.training_error_[:lookback - 1]).all()
    np.testing.assert_allclose(pipeline.training_error_[lookback - 1:, 0], expected, rtol=1e-9, atol=1e-12)

    full = _reconstruct(Flatten(), PCAReconstructor(2 * lookback), lookback).fit(X)
    np.testing.assert_allclose(full.training_error_[lookback - 1:], 0.0, atol=1e-12)


@pytest.mark.parametrize("difference, expected", [
    ([1.0, -1.0], 1.0),              # differences of both signs do not cancel
    ([-3.0, -3.0], 3.0),             # a window reconstructed too high counts like one too low
    ([np.nan, 2.0], 2.0),            # NaN differences are left out
    ([np.nan, np.nan], np.nan),      # a window without differences has no error
])
def test_window_error_is_the_mean_absolute_difference(difference, expected):
    X = np.zeros((5, 2))
    pipeline = ReconstructAD([("model", Shifted(difference))], lookback_win=0).fit(X)
    np.testing.assert_array_equal(pipeline.training_error_, np.full((5, 1), expected))


def test_windows_of_one_column_may_be_reconstructed_without_their_column_axis():
    X = series(30, columns=1)
    steps = [("window", TimeTensorTransformer()), ("model", Shifted([[0.5], [-1.5], [0.5]], flat=True))]
    pipeline = ReconstructAD(steps, feature_columns=[0], target_columns=[0], lookback_win=3).fit(X)
    np.testing.assert_allclose(pipeline.training_error_[2:], 2.5 / 3)
    with pytest.raises(Exception, match="^Reshape input data$"):
        ReconstructAD([("model", Shifted())], lookback_win=0).fit(np.zeros(4))


def test_relationship_training_scores_are_the_models_scores():
    X = series(80, columns=3)
    pipeline = RelationshipAD([("model", Keipraes())], feature_columns=[0, 1, 2], target_columns=[0, 1, 2],
                              lookback_win=0).fit(X)
    np.testing.assert_array_equal(pipeline.training_error_[:, 0], pipeline.steps[-1][1].anomaly_score(X))
    assert pipeline.train_shape_ == (80, 3)

    two = RelationshipAD([("window", Flatten()), ("model", Scorer(columns=[0, 2]))], feature_columns=[0, 1],
                         target_columns=[0], lookback_win=2).fit(X, "labels")
    rows = windows_of(X[:, :2], 2).reshape(79, -1)
    assert two.training_error_.shape == (80, 2)
    assert np.isnan(two.training_error_[0]).all()
    np.testing.assert_array_equal(two.training_error_[1:], np.abs(rows[:, [0, 2]]))
    assert two.steps[-1][1].calls[0][2] == "labels"


@pytest.mark.parametrize("cls", PIPELINES)
def test_history_is_a_copy_of_the_last_rows(cls):
    X = np.arange(20.0).reshape(10, 2)
    model = Shifted() if cls is ReconstructAD else Scorer()
    pipeline = cls([("model", model)], lookback_win=3).fit(X)
    stored = getattr(pipeline, HISTORY[cls])
    np.testing.assert_array_equal(stored, X[-3:])
    X[-1] = -1.0   # the caller's array changes; the history does not
    np.testing.assert_array_equal(stored[-1], [18.0, 19.0])

    new = np.ones((2, 2))
    joined = pipeline._add_lookback_history_to_X(new)
    np.testing.assert_array_equal(joined, np.vstack((stored, new)))
    alone = pipeline._add_lookback_history_to_X(None)
    alone[:] = 0.0
    assert stored.any()

    pipeline.lookback_win = 0   # read at the call: no rows go in front
    assert pipeline._add_lookback_history_to_X(new) is new
    assert pipeline._add_lookback_history_to_X(None) is None

    short = cls([("model", model)], lookback_win=30).fit(X[:4])
    np.testing.assert_array_equal(getattr(short, HISTORY[cls]), X[:4])
    zero = cls([("model", model)], lookback_win=0).fit(X)
    assert getattr(zero, HISTORY[cls]) is None
    zero.lookback_win = 2   # nothing was stored for it
    with pytest.raises(Exception, match="^Lookback information is not stored inside model$"):
        zero._add_lookback_history_to_X(new)


@pytest.mark.parametrize("cls", PIPELINES)
def test_history_refused_when_not_kept(cls):
    model = Shifted() if cls is ReconstructAD else Scorer()
    pipeline = cls([("model", model)], lookback_win=2, store_lookback_history=False).fit(np.ones((5, 2)))
    assert not hasattr(pipeline, HISTORY[cls])
    for call in (pipeline._store_lookback_history_X, pipeline._add_lookback_history_to_X):
        with pytest.raises(Exception, match="^Lookback information is not stored inside model$"):
            call(np.ones((2, 2)))
    # a history asked for needs a window length; the relationship pipeline takes its steps' own
    if cls is ReconstructAD:
        with pytest.raises(TypeError):
            cls([("model", model)]).fit(np.ones((5, 2)))


def test_validation_rows_pass_through_the_window_steps_only():
    X, validation = series(40), series(12, seed=1)
    step = Recorder()
    pipeline = ReconstructAD([("window", step), ("model", PCAReconstructor(2))], lookback_win=2)
    pipeline.fit(X, val_data=validation)
    transformed = [call for call in step.calls if call[0] == "transform"]
    assert len(transformed) == 1 and transformed[0][2:] == (False, 0)
    np.testing.assert_array_equal(transformed[0][1], validation)
    assert transformed[0][1] is not validation
    reference = ReconstructAD([("window", Recorder()), ("model", PCAReconstructor(2))], lookback_win=2).fit(X)
    np.testing.assert_array_equal(pipeline.training_error_, reference.training_error_)
