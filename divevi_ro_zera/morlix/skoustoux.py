"""A scikit-learn transformer that fills the gaps of a two-dimensional array with the engine's interpolators."""
import logging
import os

import pandas as pd
import numpy as np

from sklearn.base import TransformerMixin, BaseEstimator
from sklearn.utils.validation import check_array

from divevi_ro_zera.utils.messages.messages import Messages

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

try:
    os.environ["FENNEX_LAZY_JVM"] = "true"
    import divevi_ro_zera.deps.fennex as fennex
    from divevi_ro_zera.deps.fennex.functions import interpolators as fennex_interpolators
except Exception as first_error:
    logger.warning("Exception importing fennex")
    logger.warning(first_error)
    try:
        os.environ["FENNEX_LAZY_JVM"] = "true"
        import divevi_ro_zera.deps.fennex as fennex
        from divevi_ro_zera.deps.fennex.functions import interpolators as fennex_interpolators
    except Exception as second_error:
        logger.warning("Exception importing fennex twice")
        logger.warning(second_error)


class MorlixInterpolator(TransformerMixin, BaseEstimator):
    """Custom transformer giving access to the engine's interpolators.

    Interpolator types (``interpolator_type``):

    - "linear": linear interpolation over past values
    - "cubic": cubic interpolation
    - "prev": the value of the previous timestamp; ``default_value`` where there is none
    - "next": the value of the next timestamp; ``default_value`` where there is none
    - "nearest": the value of the nearest timestamp
    - "fill": the given value (keywords ``imputer_fill_type`` "value", "mean" or "median" and
      ``imputer_fill_value``)

    :param interpolator_type: the name of the interpolator
    :param default_value: the value handed to the "cubic", "next" and "prev" interpolators
    :param append_tranform: when true, the result holds the value columns as given, followed by the
        filled columns
    :param ts_icol_loc: -1, or a list whose first element is the index of the input's timestamp column
    :param ts_ocol_loc: -1, or a list whose first element is the position of the output's timestamp column
    """

    def __init__(self, interpolator_type="nearest", append_tranform=False, ts_icol_loc=-1, ts_ocol_loc=-1,
                 debug=False, missing_val_identifier=np.nan, default_value=0.0, **kwargs):
        self.interpolator_type = interpolator_type
        self.append_tranform = append_tranform
        self.ts_icol_loc = ts_icol_loc
        self.ts_ocol_loc = ts_ocol_loc
        self.missing_val_identifier = np.nan
        self.input_missing_val_identifier = missing_val_identifier
        self.fennex_interpolators = fennex_interpolators
        self.debug = debug
        self.imputer_fill_type = None
        self.imputer_fill_value = None
        is_fill = _text_equals(interpolator_type, "fill")
        if "imputer_fill_type" in kwargs and is_fill:
            self.imputer_fill_type = kwargs["imputer_fill_type"]
            if not any(_text_equals(self.imputer_fill_type, name) for name in ("mean", "median", "value")):
                raise Exception(Messages.get_message(message_id="DIVEVIROZERA0062E"))
            if _text_equals(self.imputer_fill_type, "value"):
                if "imputer_fill_value" in kwargs:
                    self.imputer_fill_value = kwargs["imputer_fill_value"]
                    if not isinstance(self.imputer_fill_value, (int, float)):
                        raise Exception(Messages.get_message(message_id="DIVEVIROZERA0066E"))
                else:
                    self.imputer_fill_value = 0.0
        elif ("imputer_fill_type" in kwargs or "imputer_fill_value" in kwargs) and not is_fill:
            raise Exception(Messages.get_message(message_id="DIVEVIROZERA0064E"))
        elif "imputer_fill_type" not in kwargs and "imputer_fill_value" not in kwargs:
            self.imputer_fill_type = "value"
            self.imputer_fill_value = 0.0
        else:
            # type "fill" with a fill value alone: that value is the constant
            self.imputer_fill_type = "value"
            self.imputer_fill_value = kwargs["imputer_fill_value"]
            if not isinstance(self.imputer_fill_value, (int, float)):
                raise Exception(Messages.get_message(message_id="DIVEVIROZERA0066E"))
        self.default_value = default_value
        if self.default_value is None or _equals(self.default_value, self.input_missing_val_identifier):
            self.default_value = 0.0
        self.all_args = dict(kwargs)
        self.all_args["interpolator_type"] = interpolator_type
        self.all_args["append_transform"] = append_tranform
        self._timeseries = None
        self._timestamps = None
        if self.debug:
            logger.debug("Interpolator called with " + str(self.all_args))

    @classmethod
    def get_param_dist(cls, size=None):
        """The search space of the model search: the six interpolator types."""
        return {"interpolator_type": ["linear", "cubic", "prev", "next", "nearest", "fill"]}

    @classmethod
    def get_param_ranges(cls):
        """Parameter ranges and the categorical indices of the interpolator types."""
        return ({"transform_name": ["linear", "cubic", "prev", "next", "nearest", "fill"]},
                {"transform_name": (0, 5, 0)})

    def get_model_params(self):
        """The effective parameter dictionary (the instance's own, not a copy)."""
        return self.all_args

    def _getTransform(self, kwargs):
        interpolator_type = kwargs["interpolator_type"]
        if interpolator_type.lower() == "linear":
            return self.fennex_interpolators.linear()
        if interpolator_type.lower() == "cubic":
            return self.fennex_interpolators.cubic(fill_value=float(self.default_value))
        if interpolator_type.lower() == "nearest":
            return self.fennex_interpolators.nearest()
        if interpolator_type.lower() == "next":
            return self.fennex_interpolators.next(default_value=self.default_value)
        if interpolator_type.lower() == "prev":
            return self.fennex_interpolators.prev(default_value=self.default_value)
        if interpolator_type.lower() == "fill":
            return self.fennex_interpolators.fill(self.imputer_fill_value)
        return None

    def fit(self, X, y=None):
        """Nothing to learn: returns the instance."""
        return self

    def __getstate__(self):
        state = self.__dict__.copy()
        state["_timeseries"] = None
        state["model"] = None
        state["fennex_interpolators"] = None
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)
        self.fennex_interpolators = fennex_interpolators

    def transform(self, X):
        """Fill the gaps of every value column of ``X`` with the engine interpolator of ``all_args``."""
        if X is None:
            return None
        X = check_array(X, accept_sparse=True, force_all_finite=False, dtype=np.float64)
        if hasattr(X, "toarray"):
            X = np.asarray(X.toarray(), dtype=np.float64)
        if self.debug:
            text = str(self.__class__) + " transform \n X==" + str(X)
            print(text)
            logger.debug(text)
        X = X.copy()
        X[X == self.input_missing_val_identifier] = self.missing_val_identifier
        if not ((X == self.input_missing_val_identifier).any() or np.isnan(X).any()):
            return X
        n, d = X.shape
        self._timestamps = []
        c = -1
        if _equals(self.ts_icol_loc, -1):
            self._timestamps.extend(range(n))
        else:
            c = self.ts_icol_loc[0]
            if c < 0 or c >= d:
                raise AssertionError(Messages.get_message(str(c), message_id="QUENLOTS0029E"))
            for row in range(n):
                self._timestamps.append(int(X[row, c]))
        self.n_features_ = d
        if self.append_tranform:
            out = pd.DataFrame(np.delete(X, c, axis=1) if c != -1 else X)
            width = out.shape[1]
        else:
            out = None
        k = 0
        for i in range(d):
            if i == c:
                continue
            if self.all_args["interpolator_type"] == "fill":
                column = X[:, i]
                known = column[~np.isnan(column)]
                if self.imputer_fill_type == "mean":
                    self.imputer_fill_value = float(np.mean(known)) if len(known) else np.nan
                elif self.imputer_fill_type == "median":
                    self.imputer_fill_value = float(np.median(known)) if len(known) else np.nan
            self.model = self._getTransform(self.all_args)
            self._timeseries = fennex.time_series([float(v) for v in X[:, i]])
            filled = np.asarray(self._timeseries.fillna(self.model, self.missing_val_identifier).to_df()["value"])
            label = "tran_" + str(i)
            if self.append_tranform:
                out.insert(width + k, label, filled)
            elif k == 0:
                out = pd.DataFrame({label: filled})
            else:
                out.insert(k, label, filled)
            k += 1
        if not _equals(self.ts_ocol_loc, -1):
            p = self.ts_ocol_loc[0]
            W = out.shape[1]
            if p < 0 or p > W:
                print("Timestamp output location is outside range ts_ocol_loc=" + str(p))
                p = 0
            out.insert(p, "timestamp", self._timestamps)
        return np.asarray(out, dtype=np.float64)

    def get_params(self, deep=True):
        """The constructor's parameters as given: the caller's missing-value marker, and the free keywords
        (the fill keywords among them), so that a copy made from them (scikit-learn's ``clone``) behaves
        like this instance."""
        params = super().get_params(deep=deep)
        params["missing_val_identifier"] = self.input_missing_val_identifier
        for name, value in self.all_args.items():
            if name not in ("interpolator_type", "append_transform") and name not in params:
                params[name] = value
        return params

    def set_params(self, **params):
        """Set parameters: the named ones change the instance, every one enters the parameter dictionary,
        whose other entries stay; returns the instance.

        The parameters that would result are checked as the constructor checks them, before anything
        changes: a combination the constructor refuses (fill keywords beside another interpolator type,
        a fill value that is not a number, an unknown fill type) is refused here with the same error, and
        the instance takes the values the constructor would keep (a default value of None becomes 0.0),
        so ``get_params`` always describes an instance that ``clone`` can build."""
        merged = self.get_params(deep=False)
        merged.update(params)
        model = type(self)(**merged)
        fill_rule = any(name in params for name in ("interpolator_type", "imputer_fill_type", "imputer_fill_value"))
        for name, value in params.items():
            if name == "missing_val_identifier":
                self.input_missing_val_identifier = value
            elif name in _NAMED_PARAMETERS:
                setattr(self, name, getattr(model, name))
            if name == "append_tranform":
                self.all_args["append_transform"] = value
            else:
                self.all_args[name] = value
        if fill_rule:
            self.imputer_fill_type = model.imputer_fill_type
            self.imputer_fill_value = model.imputer_fill_value
        return self


_NAMED_PARAMETERS = ("interpolator_type", "append_tranform", "ts_icol_loc", "ts_ocol_loc", "debug", "default_value")


def _text_equals(value, text):
    return isinstance(value, str) and value == text


def _equals(a, b):
    """``a == b`` as one truth value (False for values whose comparison gives no single truth)."""
    try:
        return bool(a == b)
    except Exception:
        return False
