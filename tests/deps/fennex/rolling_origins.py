"""Errors of a forecasting model fed a series point by point, as a stream feeds it."""
import numpy as np


def rolling_mae(model, y, horizon, season, origins=5):
    """Mean absolute error of `model` fed `y` point by point (its refits included) over `horizon`
    steps from `origins` forecast origins a season apart, the last ending with the series."""
    at = {len(y) - horizon - k * season for k in range(origins)}
    errors = []
    for t in range(max(at) + 1):
        if t in at:
            forecast = np.array([model.forecast_at(t - 1 + h) for h in range(1, horizon + 1)])
            errors.append(np.mean(np.abs(forecast - y[t:t + horizon])))
        model.update_model(t, float(y[t]))
    return float(np.mean(errors))
