"""Helpers shared by the tests of the forecaster, regressor and window operators: schema
validation under draft-04 and a recording stand-in for a wrapped class."""
import jsonschema


def hyperparams_of(module):
    """The one object of the module's hyperparameter schema."""
    return module._hyperparams_schema["allOf"][0]


def is_valid(schema, value):
    return jsonschema.Draft4Validator(schema).is_valid(value)


def assert_cases(schema, cases):
    """``cases``: (instance, expected validity) pairs, all checked before failing."""
    wrong = [(value, expected) for value, expected in cases if is_valid(schema, value) != expected]
    assert not wrong, f"instances judged wrongly (instance, expected): {wrong}"


class Recorder:
    """Stands in for a wrapped class: keeps its constructor's keywords and every call made on
    it, and answers each method with a marker of its own (``fit`` answers a foreign object)."""

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs, self.calls = args, kwargs, []

    def _record(self, name, args, kwargs):
        self.calls.append((name, args, kwargs))
        return (name, args, kwargs)

    def fit(self, *args, **kwargs):
        self._record("fit", args, kwargs)
        return "not the operator"

    def predict(self, *args, **kwargs):
        return self._record("predict", args, kwargs)

    def predict_proba(self, *args, **kwargs):
        return self._record("predict_proba", args, kwargs)

    def transform(self, *args, **kwargs):
        return self._record("transform", args, kwargs)
