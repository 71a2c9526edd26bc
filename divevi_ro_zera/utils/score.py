"""Inspection and persistence of fitted forecasting pipelines of every family.

``Score`` reads the final estimator, lookback window, target and feature
columns, prediction horizon and model type of a pipeline without the caller
knowing its family (scikit-learn pipelines, time-series pipelines, operators,
windowed estimators, engine and trend-residual forecasters, windowed target
regressors), holds the prediction-type constants the forecasters compare
against, and saves and loads pipelines as gzip-compressed pickle files.
"""
import logging
import pickle
import os
import gzip
import secrets
import stat

from sklearn.pipeline import Pipeline as sklearnPipeline
from pivra.operators import Operator

from divevi_ro_zera.utils.messages.messages import Messages
from divevi_ro_zera.sklearn.gagum import QuenloTSPipeline
from divevi_ro_zera.utils.mabein import Mabein
from divevi_ro_zera.utils._presence import present as _present

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")



def _last_step(pipeline):
    return pipeline.steps[-1][1]


def _write_replacing(file_path, pipeline_obj):
    """Pickle ``pipeline_obj`` into a gzip file beside ``file_path`` and move it into place,
    so that the path holds either its earlier content or the whole new file."""
    if not isinstance(file_path, (str, bytes, os.PathLike)):
        with gzip.open(file_path, "wb") as f:
            pickle.dump(pipeline_obj, f, protocol=pickle.HIGHEST_PROTOCOL)
        return
    target = os.path.realpath(file_path) if os.path.islink(file_path) else os.fspath(file_path)
    folder, name = os.path.split(target)
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    temporary = os.path.join(os.fsdecode(folder) or ".", f".{name}.{secrets.token_hex(8)}.tmp")
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    try:
        with os.fdopen(descriptor, "wb") as raw:
            with gzip.GzipFile(filename=name, mode="wb", fileobj=raw) as f:
                pickle.dump(pipeline_obj, f, protocol=pickle.HIGHEST_PROTOCOL)
        try:
            os.chmod(temporary, stat.S_IMODE(os.stat(target).st_mode))
        except FileNotFoundError:
            pass
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


class Score:
    PREDICT_SLIDING_WINDOW = "sliding_window"
    PREDICT_FORECAST = "forecast"

    @classmethod
    def get_estimator(cls, pipeline_obj):
        if isinstance(pipeline_obj, sklearnPipeline) and not isinstance(pipeline_obj, QuenloTSPipeline):
            return cls.get_estimator(pipeline_obj[-1])
        if isinstance(pipeline_obj, QuenloTSPipeline) and isinstance(pipeline_obj[-1], QuenloTSPipeline):
            return cls.get_estimator(pipeline_obj[-1])
        return pipeline_obj

    @classmethod
    def get_lookback_win(cls, pipeline_obj):
        """
        Return lookback window
        """
        obj = cls.get_estimator(pipeline_obj)
        if isinstance(obj, QuenloTSPipeline):
            return _last_step(obj).lookback_window
        if _present(obj, "lookback_win"):
            return obj.lookback_win
        return obj.lookback_window

    @classmethod
    def get_target_columns(cls, pipeline_obj):
        """
        Return a list of target columns in X_train/X_test
        Currently apply to DRELM and Morlix only
        """
        obj = cls.get_estimator(pipeline_obj)
        if isinstance(obj, QuenloTSPipeline):
            return _last_step(obj).target_columns
        if _present(obj, "target_column_indices"):
            return obj.target_column_indices
        if isinstance(obj, Operator):
            return pipeline_obj.target_columns
        return obj.target_columns

    @classmethod
    def get_feature_columns(cls, pipeline_obj):
        """
        Return a list of feature columns in X_train/X_test
        Currently apply to DRELM and Morlix only
        """
        obj = cls.get_estimator(pipeline_obj)
        if isinstance(obj, QuenloTSPipeline):
            return _last_step(obj).feature_columns
        if _present(obj, "feature_column_indices"):
            return obj.feature_column_indices
        if _present(obj, "feature_columns") and _present(obj, "look_ahead_fcolumns"):
            if obj.look_ahead_fcolumns is None:
                return obj.feature_columns
            return list(obj.feature_columns) + list(obj.look_ahead_fcolumns)
        if _present(obj, "feature_columns"):
            return obj.feature_columns
        return []

    @classmethod
    def get_prediction_win(cls, pipeline_obj):
        obj = cls.get_estimator(pipeline_obj)
        if isinstance(obj, QuenloTSPipeline):
            return _last_step(obj).prediction_horizon
        for name in ("prediction_win", "pred_win", "prediction_horizon"):
            if _present(obj, name):
                return getattr(obj, name)
        return 1

    @classmethod
    def save(cls, pipeline_obj, file_path, verbose=False):
        """Save ``pipeline_obj`` to ``file_path`` as a gzip-compressed pickle.

        The file is written beside the path and moved into place once complete, so a
        failed save leaves an earlier file at the path as it was. Returns True when the
        file was written; otherwise logs the warning "Could not save pipeline" and
        returns False.
        """
        try:
            _write_replacing(file_path, pipeline_obj)
            if verbose:
                print("Saved model ", pipeline_obj, " to file ", file_path)
            return True
        except Exception:
            logger.warning("Could not save pipeline")
            return False

    @classmethod
    def load(cls, file_path, verbose=False):
        """Load the pipeline saved at ``file_path`` by ``save``.

        Loading unpickles the file, which can run any code the file names: load only
        files from a trusted source. Raises ``Exception`` with the message
        DIVEVIROZERA0003E when the path is no file, DIVEVIROZERA0001E when it cannot be
        read as a saved pipeline and DIVEVIROZERA0002E when it holds None.
        """
        if verbose:
            print("Loading Model(s) from location ", file_path)
        if not os.path.exists(file_path) or not os.path.isfile(file_path):
            message = Messages.get_message(file_path, message_id="DIVEVIROZERA0003E")
            logger.error(message)
            raise Exception(message)
        try:
            with gzip.open(file_path, "rb") as f:
                pipeline_obj = pickle.load(f)
        except Exception:
            message = Messages.get_message(file_path, message_id="DIVEVIROZERA0001E")
            logger.error(message)
            raise Exception(message)
        if pipeline_obj is None:
            message = Messages.get_message(file_path, message_id="DIVEVIROZERA0002E")
            logger.error(message)
            raise Exception(message)
        return pipeline_obj

    @classmethod
    def get_model_type(cls, pipeline_obj):
        """
        Get pipeline type which is exogenous or non-exogenous
        Input:
        pipeline_obj: a pipeline object
        Output:
        pipeline type: 'exogenous'/'non-exogenous' (String)
        """
        is_exogenous = False
        est = cls.get_estimator(pipeline_obj)
        if _present(est, "is_exogenous_pipeline_"):
            is_exogenous = est.is_exogenous_pipeline_
        elif type(est) is QuenloTSPipeline:
            inner = _last_step(est) if _present(est, "steps") else est
            pipeline_name, _ = Mabein.get_names_from_quenlo_estimator(inner)
            if "Exogenous" in pipeline_name:
                is_exogenous = True
        return "exogenous" if is_exogenous else "non-exogenous"
