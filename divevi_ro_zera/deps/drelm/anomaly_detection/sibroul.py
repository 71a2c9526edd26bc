"""The sliding-window anomaly model.

`SlidingWindowAnomalyModel` applies a base learner window by window along a
series: for every window start it takes `train_window_size` training rows,
skips `buffer_window_size` rows and reduces the learner's output on the
following `test_window_size` rows to one number, the window value. Each window
fits its own copy of the learner on its training rows, or, with `fit_once`,
applies the learner fitted once by `fit`. The windows run on a pool of threads.

A learner whose random state is unset (None, the scikit-learn default) draws anew at
every window fit; `fit` therefore draws one seed (from numpy's global generator, as
such a learner would) and every later `predict` gives the window that starts at row a
the seed derived from it and a, so one fitted model predicts the same on the same data.
"""
import copy
import multiprocessing
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.ensemble import IsolationForest
import numpy as np
import pandas as pd


def _seed_unset_random_states(learner, seed, start):
    """Sets every random state of ``learner`` (its own and its nested estimators') that is None to
    the seed of the window at row ``start``, derived from the model's ``seed``; a learner
    without parameters, or a model never fitted (``seed`` None), is left as it is."""
    if seed is None:
        return
    try:
        params = learner.get_params(deep=True)
    except Exception:
        return
    unset = [name for name, value in params.items()
             if value is None and (name == "random_state" or name.endswith("__random_state"))]
    if unset:
        window_seed = int(np.random.SeedSequence([seed, int(start)]).generate_state(1)[0] >> 1)
        learner.set_params(**{name: window_seed for name in unset})


class SlidingWindowAnomalyModel(BaseEstimator, ClassifierMixin):
    """Scores a series window by window with a base learner refitted on each training window
    (or fitted once), returning one value per window after a run of leading NaN entries."""

    def __init__(self, base_learner=IsolationForest(), train_window_size=100, buffer_window_size=7,
                 test_window_size=30, jump=1, min_size=10, n_jobs=-1, prediction_score=True, fit_once=False):
        self.base_learner = base_learner
        self.train_window_size = train_window_size
        self.buffer_window_size = buffer_window_size
        self.test_window_size = test_window_size
        self.jump = jump
        self.min_size = min_size
        self.n_jobs = n_jobs
        if self.n_jobs < 0:
            self.n_jobs = multiprocessing.cpu_count()
        self.prediction_score = prediction_score
        self.fit_once = fit_once

    def train_and_get_anomaly_score(self, arg):
        """The value of the window that starts at row `arg` of `DataP`: the NaN-ignoring mean of
        the learner's output on the test rows, or None when the window has too few complete rows
        or its learner fails."""
        train_start = arg
        train_end = train_start + self.train_window_size
        test_start = train_end + self.buffer_window_size
        test_end = test_start + self.test_window_size
        if self.DataP.ndim > 1:
            train_block = self.DataP[train_start:train_end, :]
            test_block = self.DataP[test_start:test_end, :]
        elif self.DataP.ndim == 1:
            train_block = self.DataP[train_start:train_end].reshape(-1, 1)
            test_block = self.DataP[test_start:test_end].reshape(-1, 1)
        else:
            raise Exception("Error with number of column of Data")
        train_data = pd.DataFrame(train_block).dropna().values
        test_data = pd.DataFrame(test_block).dropna().values
        if train_data.shape[0] == 0 or test_data.shape[0] == 0 or train_data.shape[0] < self.min_size:
            return None
        tmp_learner = self._window_learner()
        try:
            if not self.fit_once:
                _seed_unset_random_states(tmp_learner, getattr(self, "_window_seed", None), arg)
                tmp_learner.fit(train_data)
            if self.prediction_score:
                score = tmp_learner.predict(test_data)
            else:
                for name in ("anomaly_score", "decision_function", "predict_proba"):
                    if hasattr(self.base_learner, name):
                        score = getattr(tmp_learner, name)(test_data)
                        break
                else:
                    return None
            return np.nanmean(score)
        except Exception as error:
            self._window_failed(arg, error)
            return None

    def _window_learner(self):
        """The learner one window works on. A window that fits gets a deep copy of its own, so
        that learners holding estimators (pipelines, ensembles) are not fitted by several
        threads at once. In fit-once mode each worker thread of a `predict` call scores with one
        deep copy of the fitted learner, so a learner that changes itself while scoring is never
        used by two threads at once; outside `predict` a window gets a copy of its own."""
        copies = getattr(self, "_thread_copies", None)
        if not self.fit_once or copies is None:
            return copy.deepcopy(self.base_learner)
        learner = getattr(copies, "learner", None)
        if learner is None:
            learner = copies.learner = copy.deepcopy(self.base_learner)
        return learner

    def _window_failed(self, arg, error):
        failures = getattr(self, "_failures", None)
        if failures is not None:
            failures.append((arg, error))

    def fit(self, X, y=None):
        """In fit-once mode fits the base learner on X (and y); otherwise nothing is trained here
        but the seed of the window learners whose random state is unset is drawn."""
        if self.base_learner is None:
            raise RuntimeError("You must have model for training!")
        if self.fit_once:
            self._own_default_learner()
            self.base_learner.fit(X, y)
        else:
            self._window_seed = int(np.random.randint(0, 2 ** 31 - 1))
        return self

    def _own_default_learner(self):
        # Models built without a learner share the default forest until they first train or set
        # its parameters; each then works on a copy of its own.
        if self.base_learner is SlidingWindowAnomalyModel.__init__.__defaults__[0]:
            from sklearn.base import clone
            self.base_learner = clone(self.base_learner)

    def predict(self, X):
        """One entry per window start 0, `jump`, 2 `jump`, ... below len(X) - S (S the window
        span), behind ceil(S / `jump`) NaN entries: the window's value, or None. A pandas Series or
        data frame is read as its values, a list or tuple as the array it stands for, so a single
        series given flat is scored as a numpy vector is, in one-column windows."""
        if self.base_learner is None:
            raise RuntimeError("You must have provided base learner for prediction!")
        if self.prediction_score:
            if not hasattr(self.base_learner, "predict"):
                raise Exception("Base learner does not have predict method")
        elif not any(hasattr(self.base_learner, name)
                     for name in ("anomaly_score", "decision_function", "predict_proba")):
            raise Exception("Base learner does not have required function for anomaly score")
        import threading
        import warnings
        from joblib import Parallel, delayed
        if isinstance(X, (pd.Series, pd.DataFrame)):
            X = X.to_numpy()
        elif isinstance(X, (list, tuple)):
            X = np.asarray(X)
        self.DataP = X
        span = self.train_window_size + self.buffer_window_size + self.test_window_size
        arg_instances = list(range(0, len(X) - span, self.jump))
        self._thread_copies, self._failures = threading.local(), []
        try:
            results = Parallel(n_jobs=self.n_jobs, verbose=0, backend="threading")(  # quiet: no joblib lines
                delayed(self.train_and_get_anomaly_score)(arg) for arg in arg_instances)
            failures = sorted(self._failures, key=lambda failure: failure[0])
        finally:
            del self._thread_copies, self._failures
        results = [np.nan] * len(range(0, span, self.jump)) + results
        if failures:
            start, error = failures[0]
            warnings.warn("%d of %d windows could not be scored and are None; the window at row %d failed with %s: %s"
                          % (len(failures), len(arg_instances), start, type(error).__name__, error))
        return results

    def set_params(self, **kwargs):
        """Passes the keywords addressed to the base learner ("base_learner__<name>") on to it;
        other keywords are ignored."""
        forwarded = {}
        for key, value in kwargs.items():
            if "base_learner__" in key:
                forwarded[key.split("base_learner__")[1]] = value
        self._own_default_learner()
        self.base_learner.set_params(**forwarded)
        return self
