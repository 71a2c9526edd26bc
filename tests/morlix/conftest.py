import types

import pytest


class FakeModel:
    """An engine model of the kind the factory returns, whose answers a test sets."""

    def __init__(self, initialized=True, last_time_updated=99, average_interval=1.0, forecast=None, fail_update=False):
        self.initialized = initialized
        self.last_time_updated = last_time_updated
        self.average_interval = average_interval
        self.forecast = forecast
        self.fail_update = fail_update
        self.updates = []
        self.asked = []
        self.resets = 0

    def update_model(self, a, b=None):
        if self.fail_update:
            raise ValueError("the model refuses the value")
        self.updates.append((a, b))

    def is_initialized(self):
        return self.initialized

    def reset_model(self):
        self.resets += 1
        self.initialized = False

    def forecast_at(self, timestamp):
        self.asked.append(timestamp)
        return float(timestamp) if self.forecast is None else self.forecast(timestamp)


class FakeExogenousModel:
    """An exogenous engine model that records what it is asked and answers steps + the row's sum."""

    def __init__(self, fail_at=None):
        self.asked = []
        self.fail_at = fail_at

    def forecast_ahead(self, steps_ahead, exogenous_variables=None):
        self.asked.append((steps_ahead, exogenous_variables))
        if self.fail_at is not None and len(self.asked) == self.fail_at:
            raise RuntimeError("the engine failed")
        return float(steps_ahead) + (0.0 if exogenous_variables is None else float(sum(exogenous_variables)))

    def is_initialized(self):
        return True


@pytest.fixture
def fakes():
    """``fakes.Model``: a fake engine model; ``fakes.install(forecaster, *items)``: the forecaster's
    factory hands out the given models (or raises the given errors) in turn, the last one again and
    again; a callable item makes a new model at each call."""

    def install(forecaster, *models):
        queue = list(models)
        calls = []

        def build(**kw):
            calls.append(dict(kw))
            item = queue.pop(0) if len(queue) > 1 else queue[0]
            if isinstance(item, BaseException):
                raise item
            return item() if callable(item) and not isinstance(item, FakeModel) else item

        forecaster._getModel = build
        return calls

    return types.SimpleNamespace(Model=FakeModel, Exogenous=FakeExogenousModel, install=install)
