"""The interpolate-then-forecast pipeline: an optional engine interpolator in front of the engine forecaster."""
import logging

from sklearn.pipeline import Pipeline
from sklearn.utils._tags import _DEFAULT_TAGS

from divevi_ro_zera.deps.drelm.time_series.pipeline._common import OwnFitPipelineMixin
from divevi_ro_zera.morlix.prugril import MorlixForecaster
from divevi_ro_zera.morlix.skoustoux import MorlixInterpolator

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

# Constructor parameters that the pipeline keeps as attributes (the others go into the keyword bag).
_NAMED = ("ts_icol_loc", "fill_missing_vals", "interpolator_type", "optimize_interpolator", "prediction_horizon",
          "log_transform", "lookback_win", "debug")
# Bag entries the constructor adds from its own parameters.
_OWN_ENTRIES = ("interpolator_type", "ts_icol_loc", "ts_ocol_loc", "debug")


class ForecastingPipeline(OwnFitPipelineMixin, Pipeline):
    """Fills missing values with the engine's interpolator (when ``fill_missing_vals``), then forecasts
    with the engine forecaster.

    Both stages are built anew at every ``fit`` from the pipeline's settings and its keyword bag
    ``mx_pipeline_args`` (the further keyword arguments, such as ``algorithm``, and the entries
    "interpolator_type", "ts_icol_loc", "ts_ocol_loc" and "debug"). ``predict`` and ``score`` go to
    the forecaster alone.

    :param ts_icol_loc: index of the timestamp column, -1 for none; the interpolator puts the
        timestamp column back at the same index of its output
    :param fill_missing_vals: put the interpolator in front of the forecaster
    :param interpolator_type: "linear", "cubic", "prev", "next", "nearest" or "fill"
    :param optimize_interpolator: let ``get_param_dist`` list the interpolator types too
    :param prediction_horizon: the forecaster's horizon
    :param log_transform: whether the forecaster trains on log-transformed targets
    :param lookback_win: the forecaster's reported window length
    :param debug: passed to both stages
    """

    def __init__(self, ts_icol_loc=-1, fill_missing_vals=False, interpolator_type="linear",
                 optimize_interpolator=False, prediction_horizon=1, log_transform=True, lookback_win=1, debug=False,
                 **kwargs):
        self.ts_ocol_loc = ts_icol_loc
        self.ts_icol_loc = ts_icol_loc
        self.fill_missing_vals = fill_missing_vals
        self.mx_pipeline = None
        self.optimize_interpolator = optimize_interpolator
        self.mx_pipeline_args = kwargs
        self.interpolator_type = interpolator_type
        self.mx_pipeline_args["interpolator_type"] = self.interpolator_type
        self.mx_pipeline_args["ts_icol_loc"] = self.ts_icol_loc
        self.mx_pipeline_args["ts_ocol_loc"] = self.ts_ocol_loc
        self.mx_pipeline_args["debug"] = debug
        self._estimator = None
        self.debug = debug
        self.prediction_horizon = prediction_horizon
        self.log_transform = log_transform
        self.lookback_win = lookback_win

    def fit(self, X, y=None, **fit_params):
        """Build the stages from the current settings and fit them; returns the pipeline.

        A failure of the stages' fit is logged ("Model not Fitted!!,skipping") and raised.
        """
        if self.debug:
            logger.debug("x==%s", X)
        columns = _column_list(self.ts_icol_loc)
        if self.fill_missing_vals:
            self._interpolator = MorlixInterpolator(ts_icol_loc=columns, debug=self.debug,
                                                    ts_ocol_loc=_column_list(self.ts_ocol_loc),
                                                    **self._bag_without("ts_icol_loc", "debug", "ts_ocol_loc"))
            self._estimator = self._new_forecaster(columns)
            self.steps = [("interpolator", self._interpolator), ("forecaster", self._estimator)]
        else:
            self._estimator = self._new_forecaster(columns)
            self.steps = [("forecaster", self._estimator)]
        self.mx_pipeline = Pipeline(self.steps)
        try:
            self.mx_pipeline.fit(X, y)
        except Exception:
            logger.warning("Model not Fitted!!,skipping")
            raise
        return self

    def _new_forecaster(self, columns):
        settings = self._bag_without("ts_icol_loc", "debug", "prediction_horizon", "lookback_win", "log_transform",
                                     "log_transformed")
        return MorlixForecaster(ts_icol_loc=columns, debug=self.debug,
                                prediction_horizon=getattr(self, "prediction_horizon", 1),
                                lookback_win=getattr(self, "lookback_win", 1),
                                log_transform=self.mx_pipeline_args.get("log_transformed",
                                                                        getattr(self, "log_transform", True)),
                                **settings)

    def _bag_without(self, *names):
        return {name: value for name, value in self.mx_pipeline_args.items() if name not in names}

    def predict(self, X, **predict_params):
        """The forecaster stage's ``predict(X)``; the interpolator is not applied to ``X``."""
        return self._estimator.predict(X)

    def score(self, X, y=None, sample_weight=None):
        """The forecaster stage's score (``y`` may be left out, as a search does when it has none)."""
        return self._estimator.score(X, y, sample_weight)

    def get_params(self, deep=True):
        """The constructor's parameters and the further keywords of the bag."""
        params = {name: getattr(self, name, default) for name, default in
                  (("ts_icol_loc", -1), ("fill_missing_vals", False), ("interpolator_type", "linear"),
                   ("optimize_interpolator", False), ("prediction_horizon", 1), ("log_transform", True),
                   ("lookback_win", 1), ("debug", False))}
        for name, value in self.mx_pipeline_args.items():
            if name not in _OWN_ENTRIES and name not in params:
                params[name] = value
        return params

    def set_params(self, **params):
        """Set parameters and return the pipeline: named parameters change their attribute (and, for
        "interpolator_type", "ts_icol_loc" and "debug", the bag's entry); every other keyword enters
        the bag beside the entries it holds. The next ``fit`` builds its stages with them."""
        for name, value in params.items():
            if name in _NAMED:
                setattr(self, name, value)
                if name == "ts_icol_loc":
                    self.ts_ocol_loc = value
                    self.mx_pipeline_args["ts_ocol_loc"] = value
                if name in _OWN_ENTRIES:
                    self.mx_pipeline_args[name] = value
            else:
                self.mx_pipeline_args[name] = value
        return self

    def get_param_dist(self, size=None):
        """Candidate parameter values for a model search: the forecaster's, and the interpolator types
        when ``optimize_interpolator`` is set."""
        if self.optimize_interpolator:
            param_dist = MorlixForecaster.get_param_dist()
            param_dist.update(MorlixInterpolator.get_param_dist())
            return param_dist
        return MorlixForecaster.get_param_dist()

    def __sklearn_is_fitted__(self):
        return self._estimator is not None and getattr(self._estimator, "is_fitted_", False) is True

    def _more_tags(self):
        return {"pairwise": False, "allow_nan": True}

    def _get_tags(self):
        # The stages exist only after a fit, so the pipeline's tags are its own, not its first step's.
        tags = dict(_DEFAULT_TAGS)
        tags.update(self._more_tags())
        return tags

    def get_model_params(self):
        """The keyword bag (``mx_pipeline_args`` itself, not a copy)."""
        return self.mx_pipeline_args


def _column_list(index):
    """A column index as the stages take it: -1, or a one-element list."""
    if isinstance(index, (list, tuple)):
        return list(index)
    return -1 if index == -1 else [index]
