"""Engine forecasters with the estimator protocol."""
