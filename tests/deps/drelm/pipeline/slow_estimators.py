"""An estimator whose fit takes as long as it is told, for the searches' time limits."""
import time

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin


class Sleeper(BaseEstimator, RegressorMixin):
    def __init__(self, seconds=0.0):
        self.seconds = seconds

    def fit(self, X, y=None):
        end = time.monotonic() + self.seconds
        while time.monotonic() < end:
            time.sleep(0.01)
        return self

    def predict(self, X):
        return np.zeros(len(X))
