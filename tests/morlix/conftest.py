import types

import pytest


class FakeModel:
    """An engine model of the kind the factory returns, whose answers a test sets."""

    def __init__(self, initialized=True, last_time_updated=99, average_interval=1.0, forecast=None, fail_update=False):
        self.initialized = initialized
        self.last_time_updated = last_time_updated
        self.average_interval = average_interval
        self.forecast = forecast if forecast is not None else (lambda t: float(t))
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
        return self.forecast(timestamp)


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

    return types.SimpleNamespace(Model=FakeModel, install=install)
