"""Module to simplify wrapping spark estimators."""
import os
from typing import Any, Dict

from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_handler
from divevi_ro_zera.deps.brevane_core.toolkit import use_channel
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnTransformerMixin
from divevi_ro_zera.deps.brevane_ts.gaskel import _check_path
from divevi_ro_zera.deps.brevane_ts.data_model import AnyTimeSeriesType

log = use_channel("SparkTransformerMixin")
error = error_handler.get(log)


class SparkEstimatorModelMixin(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    """Provides consistent functionality for blocks wrapping a Spark ML estimator and the model its fit returns.

    The block sets ``_WRAPPED_CLASS`` (the estimator class) and
    ``_WRAPPED_PYSPARK_MODEL_CLASS`` (the model class); both classes provide
    ``save_model(path)`` and a class-level ``load_model(path)``.
    """

    def __init__(self, *args, **kwargs):
        cls = self.__class__
        model_class = cls._WRAPPED_PYSPARK_MODEL_CLASS
        error.value_check("<BTS85604519E>", isinstance(model_class, type),
                          "Programming Error: cls._WRAPPED_PYSPARK_MODEL_CLASS must be a type: [{}]", model_class)
        model = kwargs.get("model")
        trmodel = kwargs.pop("_trmodel", None)
        error.value_check("<BTS02746657E>", (model is None) == (trmodel is None),
                          "Cannot initialize with prebuilt model unless both model and _trmodel are specified")
        self._trmodel = trmodel
        super(SKLearnEstimatorMixin, self).__init__(*args, **kwargs)

    def fit(self, X: AnyTimeSeriesType, *args, **kwargs) -> "SparkEstimatorModelMixin":
        """Delegate fitting to the wrapped model"""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (X, kwargs):
            self._trmodel = self._wrapped_model.fit(X, *args, **kwargs)
        return self

    def transform(self, X: AnyTimeSeriesType, *_, **kwargs: Dict[str, Any]) -> AnyTimeSeriesType:
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (X, kwargs):
            result = self._trmodel.transform(dataset=X, **kwargs)
        return result

    def _save_artifacts(self, model_path: str):
        _check_path("model_path", model_path)
        estimator_path = os.path.join(model_path, "estimator")
        model_path = os.path.join(model_path, "model")
        self._wrapped_model.save_model(estimator_path)
        self._trmodel.save_model(model_path)

    @classmethod
    def _load_artifacts(cls, model_path: str) -> Dict:
        _check_path("model_path", model_path)
        trmodel = cls._WRAPPED_PYSPARK_MODEL_CLASS.load_model(os.path.join(model_path, "model"))
        model = cls._WRAPPED_CLASS.load_model(os.path.join(model_path, "estimator"))
        return {"model": model, "_trmodel": trmodel}


class SparkTransformerMixin(SKLearnTransformerMixin):
    """Mixin which provides appropriate conversion functionality for spark transformers
    (spark objects inheriting from pyspark.ml.Transformer)."""
