"""A recording double for the estimators that operators wrap."""


def recording_class(fit_result=None):
    """A new class that stands in for a wrapped estimator: ``calls`` lists every construction
    (keywords as (name, value) pairs, in order), ``fit``, ``predict``, ``predict_proba``,
    ``transform``, ``anomaly_score`` and ``decision_function``; ``fit`` returns ``fit_result``,
    ``predict`` the text "predictions", ``predict_proba`` "probabilities", ``transform``
    "transformed", ``anomaly_score`` "scores" and ``decision_function`` "decisions"."""
    class Recorder:
        calls = []

        def __init__(self, *args, **kwargs):
            Recorder.calls.append(("init", args, list(kwargs.items())))

        def fit(self, *args, **kwargs):
            Recorder.calls.append(("fit", args, kwargs))
            return Recorder.fit_result

        def predict(self, *args, **kwargs):
            Recorder.calls.append(("predict", args, kwargs))
            return "predictions"

        def predict_proba(self, *args, **kwargs):
            Recorder.calls.append(("predict_proba", args, kwargs))
            return "probabilities"

        def transform(self, *args, **kwargs):
            Recorder.calls.append(("transform", args, kwargs))
            return "transformed"

        def anomaly_score(self, *args, **kwargs):
            Recorder.calls.append(("anomaly_score", args, kwargs))
            return "scores"

        def decision_function(self, *args, **kwargs):
            Recorder.calls.append(("decision_function", args, kwargs))
            return "decisions"

    Recorder.fit_result = fit_result
    return Recorder


def wrap_with_recorder(monkeypatch, module, fit_result=None):
    """Make ``module`` wrap a new recording class (looked up at each construction); return it."""
    recorder = recording_class(fit_result)
    monkeypatch.setattr(module, "model_to_be_wrapped", recorder)
    return recorder


