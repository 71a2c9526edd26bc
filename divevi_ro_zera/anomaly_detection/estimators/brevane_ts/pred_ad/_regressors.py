"""Default steps of the regression prediction anomaly pipelines: scaling,
flattening, then a regressor."""

from sklearn.ensemble import RandomForestRegressor

from divevi_ro_zera.deps.brevane_ts.blocks.transformers import Flatten, TSStandardScaler

__all__ = ["regression_steps", "random_forest"]


def regression_steps(name, regressor):
    """[("ts", scaler), ("flatten", flattener), (name, regressor)], all new."""
    return [("ts", TSStandardScaler()), ("flatten", Flatten()), (name, regressor)]


def random_forest():
    """The default random-forest regressor of the pipelines."""
    return RandomForestRegressor(random_state=42, max_depth=None, max_features="auto", max_samples=None,
                                 min_samples_leaf=1, min_samples_split=2, bootstrap=True, n_estimators=100)
