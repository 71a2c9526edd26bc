import importlib
import inspect

import numpy as np
import pytest
from sklearn.ensemble import IsolationForest

from divevi_ro_zera.deps.brevane_core import MODULE_REGISTRY
from divevi_ro_zera.deps.brevane_ts.toolkit.model_selection import grouzex, skele
from divevi_ro_zera.deps.brevane_ts.toolkit.model_selection.base import CrossValidator
from divevi_ro_zera.deps.drelm.anomaly_detection import glodrous, krulis

PACKAGE = "divevi_ro_zera.deps.brevane_ts.toolkit.model_selection."
SCHEMES = {"naekros": "ExtremeOutlier", "dridor": "DeviationbasedExtremeOutlier", "stogeix": "LevelShiftOutlier",
           "laebrein": "FlatLineOutlier", "snamax": "LocalizedExtremeOutlier"}
rng = np.random.default_rng(0)
DATA = rng.normal(size=(200, 2))


def test_cross_validators_wrap_the_schemes_and_split_like_them():
    registered = dict(MODULE_REGISTRY)
    for module, name in SCHEMES.items():
        loaded = importlib.import_module(PACKAGE + module)
        cls = getattr(loaded, name)
        assert issubclass(cls, CrossValidator) and cls is not getattr(krulis, name)
        assert cls._WRAPPED_CLASS is loaded.WrappedEstimator is getattr(krulis, name)
        assert cls.__doc__ == f"\nBlock implementation that wraps drelm.anomaly_detection.krulis.{name}\n"
        ours = list(cls(n_iteration=2, random_state=4).split(DATA))
        theirs = list(getattr(krulis, name)(n_iteration=2, random_state=4).split(DATA))
        assert len(ours) == 2 == cls(n_iteration=2).get_n_splits()
        for (_, test, labels), (_, test_ref, labels_ref) in zip(ours, theirs):
            np.testing.assert_array_equal(test, test_ref)
            np.testing.assert_array_equal(labels, labels_ref)
    assert dict(MODULE_REGISTRY) == registered
    with pytest.raises(ValueError, match="n_iteration"):
        importlib.import_module(PACKAGE + "naekros").ExtremeOutlier(n_iteration=0)


@pytest.mark.parametrize("module, entry, alias, count, cv", [
    (skele, "cross_validate_anomaly", "cross_validate_score", 14, None),
    (grouzex, "cross_validate_score_anomaly", "cross_validate_anomaly_score", 11, "warn"),
])
def test_entry_points_pass_every_argument_by_keyword(monkeypatch, module, entry, alias, count, cv):
    calls, answer = [], object()
    monkeypatch.setattr(module, alias, lambda *args, **kwargs: calls.append((args, kwargs)) or answer)
    function = getattr(module, entry)
    assert function("e", "X") is answer
    args, kwargs = calls[-1]
    assert args == () and len(kwargs) == count and list(kwargs) == list(inspect.signature(function).parameters)
    assert kwargs["cv"] == cv and kwargs["error_score"] == "raise-deprecating"
    assert kwargs["pre_dispatch"] == "2*n_jobs" and kwargs["verbose"] == 0
    positional = [f"v{i}" for i in range(count)]
    function(*positional)
    assert list(calls[-1][1].values()) == positional
    if module is skele:
        function("e", "X", return_prediction=True)
        assert calls[-1][1]["return_prediction"] is True and calls[-1][1]["return_estimator"] is False
    else:
        with pytest.raises(TypeError):
            function("e", "X", return_prediction=True)


def test_entry_point_defaults_run_on_the_library():
    train, holdout = DATA[:150], DATA[150:]
    result = skele.cross_validate_anomaly(IsolationForest(random_state=0), (train, holdout), scoring="recall",
                                          return_estimator=True, return_train_score=True)
    assert len(result["test_recall"]) == 5 and len(result["estimator"]) == 5 and "train_recall" in result
    score = grouzex.cross_validate_score_anomaly(IsolationForest(random_state=0), (train, holdout),
                                                 scoring="recall", cv=krulis.ExtremeOutlier(random_state=1))
    assert 0.5 <= score <= 1.0


class Failing:
    def get_params(self, deep=True):
        return {}

    def set_params(self, **params):
        return self

    def fit(self, X):
        raise ArithmeticError("no fit")


def test_error_score_scores_failed_rounds_or_raises():
    with pytest.warns(Warning, match="fit failed"):
        result = glodrous.cross_validate_anomaly(Failing(), DATA, cv=krulis.ExtremeOutlier(n_iteration=2),
                                                 error_score=-1.0, return_prediction=False)
    np.testing.assert_array_equal(result["test_score"], [-1.0, -1.0])
    with pytest.raises(ArithmeticError):
        glodrous.cross_validate_anomaly(Failing(), DATA, error_score="raise-deprecating")
    with pytest.raises(ValueError, match="error_score"):
        glodrous.cross_validate_anomaly(Failing(), DATA, error_score="ignore")
    with pytest.raises(ValueError, match="cv must be"):
        glodrous.cross_validate_anomaly(Failing(), DATA, cv=3)
