"""The transformed-target pipeline against scikit-learn's TransformedTargetRegressor, its shapes
and the checks of its settings."""
import numpy as np
import pytest
from sklearn.compose import TransformedTargetRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import FunctionTransformer, QuantileTransformer, StandardScaler

from divevi_ro_zera.deps.drelm.pipeline.froplul import TransformedTarget

BOTH = "^'transformer' and functions 'func'/'inverse_func' cannot both be set\\.$"
NO_INVERSE = "^When 'func' is provided, 'inverse_func' must also be provided$"
rng = np.random.default_rng(0)
X = rng.normal(size=(60, 3))
Y1 = np.exp(X @ [0.4, -0.2, 0.1] + 1 + 0.05 * rng.normal(size=60))
Y3 = np.column_stack([Y1, 2 * Y1 + 1, Y1 ** 0.5])


def steps():
    return [("scale", StandardScaler()), ("ridge", Ridge(alpha=0.5))]


@pytest.mark.parametrize("y", [Y1, Y1[:, None], Y3], ids=["vector", "one column", "three columns"])
@pytest.mark.parametrize("target", [
    dict(func=np.log, inverse_func=np.exp),
    dict(transformer=StandardScaler()),
    dict(transformer=QuantileTransformer(n_quantiles=20)),
    dict(),
], ids=["functions", "scaler", "quantiles", "identity"])
def test_predictions_equal_transformed_target_regressor(y, target):
    ours = TransformedTarget(steps(), **target).fit(X, y)
    reference = TransformedTargetRegressor(Pipeline(steps()), **target).fit(X, y)
    np.testing.assert_allclose(ours.predict(X[:7]), reference.predict(X[:7]), rtol=1e-12)
    assert ours.predict(X[:7]).shape == reference.predict(X[:7]).shape
    assert ours._training_dim == y.ndim


@pytest.mark.parametrize("y, fitted_shape, predicted_shape", [
    (Y1, (60,), (5,)), (Y1[:, None], (60,), (5, 1)), (Y3, (60, 3), (5, 3))])
def test_shapes_seen_by_the_final_estimator_and_returned(y, fitted_shape, predicted_shape):
    seen = []

    class Recording(LinearRegression):
        def fit(self, X, y, **kw):
            seen.append(np.shape(y))
            return super().fit(X, y, **kw)

    model = TransformedTarget([("lr", Recording())], transformer=StandardScaler()).fit(X, y)
    assert seen == [fitted_shape] and model.predict(X[:5]).shape == predicted_shape
    assert model.transformer_.n_features_in_ == (1 if y.ndim == 1 else y.shape[1])


def test_the_given_transformer_stays_unfitted_and_check_inverse_reaches_only_functions():
    scaler = StandardScaler()
    model = TransformedTarget(steps(), transformer=scaler, check_inverse=False).fit(X, Y1)
    assert not hasattr(scaler, "mean_") and model.transformer_ is not scaler and hasattr(model.transformer_, "mean_")
    with pytest.warns(UserWarning, match="inverse"):
        TransformedTarget(steps(), func=np.log, inverse_func=np.sqrt).fit(X, Y1)
    TransformedTarget(steps(), func=np.log, inverse_func=np.sqrt, check_inverse=False).fit(X, Y1)


def test_only_inverse_func_maps_predictions_back_alone():
    model = TransformedTarget(steps(), inverse_func=lambda v: 10 * v).fit(X, Y1)
    plain = Pipeline(steps()).fit(X, Y1)
    np.testing.assert_allclose(model.predict(X), 10 * plain.predict(X))


@pytest.mark.parametrize("settings, text", [
    (dict(transformer=StandardScaler(), inverse_func=np.exp), BOTH),
    (dict(transformer=StandardScaler(), func=np.log), BOTH),
    (dict(func=np.log), NO_INVERSE)])
def test_conflicting_settings_are_refused_at_fit_not_construction(settings, text):
    model = TransformedTarget(steps(), **settings)
    with pytest.raises(ValueError, match=text):
        model.fit(X, Y1)
    assert model._training_dim == 1 and not hasattr(model, "transformer_")


def test_settings_changed_later_are_used_at_the_next_fit():
    model = TransformedTarget(steps()).fit(X, Y1)
    first = model.transformer_
    model.set_params(func=np.log)
    with pytest.raises(ValueError, match=NO_INVERSE):
        model.fit(X, Y1[:, None])
    assert model.transformer_ is first and model._training_dim == 2  # the refused fit's dimension
    model.set_params(inverse_func=np.exp, ridge__alpha=3.0).fit(X, Y1)
    assert isinstance(model.transformer_, FunctionTransformer) and model.named_steps["ridge"].alpha == 3.0
    np.testing.assert_allclose(model.predict(X), TransformedTargetRegressor(
        Pipeline([("scale", StandardScaler()), ("ridge", Ridge(alpha=3.0))]), func=np.log,
        inverse_func=np.exp).fit(X, Y1).predict(X))


def test_bad_targets_and_unfitted_prediction():
    model = TransformedTarget(steps())
    with pytest.raises(NotFittedError):
        model.predict(X)
    bad = Y1.copy()
    bad[3] = np.nan
    with pytest.raises(ValueError):
        model.fit(X, bad)
    assert not hasattr(model, "_training_dim") and not hasattr(model.named_steps["scale"], "mean_")
    with pytest.raises(ValueError):
        model.fit(X, np.array(["a"] * 60))


def test_fit_params_reach_their_step():
    weights = np.linspace(0.1, 2, 60)
    ours = TransformedTarget(steps(), func=np.log, inverse_func=np.exp).fit(X, Y1, ridge__sample_weight=weights)
    reference = TransformedTargetRegressor(Pipeline(steps()), func=np.log, inverse_func=np.exp).fit(
        X, Y1, ridge__sample_weight=weights)
    np.testing.assert_allclose(ours.predict(X), reference.predict(X), rtol=1e-12)
