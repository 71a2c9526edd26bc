import numpy as np
import pytest
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline

from divevi_ro_zera.sklearn.snekrem import SmallDataWindowTransformer
from divevi_ro_zera.utils.messages.messages import Messages


@pytest.fixture
def catalogue():
    """The catalogue text of ``code`` filled with ``values``."""
    return lambda code, *values: Messages.get_message(*values, message_id=code)


@pytest.fixture
def series_table():
    """Three columns, 120 rows: two smooth series and a noisy one."""
    rng = np.random.default_rng(11)
    t = np.arange(120.0)
    return np.column_stack([np.sin(t / 6) * 3 + t / 40 + rng.normal(scale=0.05, size=120),
                            np.cos(t / 9) + rng.normal(scale=0.05, size=120),
                            rng.normal(size=120)])


def windowed_pipeline(lookback, regressor=None):
    """Lag window, mean imputer and a regressor: the pipeline-windowed regressor."""
    return Pipeline([("window", SmallDataWindowTransformer(lookback_window=lookback)),
                     ("impute", SimpleImputer()),
                     ("est", regressor if regressor is not None else LinearRegression())])


@pytest.fixture
def windowed():
    return windowed_pipeline
