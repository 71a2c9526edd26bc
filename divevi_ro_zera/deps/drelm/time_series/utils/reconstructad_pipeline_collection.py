"""Reconstruction anomaly pipelines by auto-encoder name.

``get_reconstructad_anomaly_estimator`` builds an unfitted ``ReconstructAD``
of two steps: a window step and a torch auto-encoder.

- "DNN_AutoEncoder": ``Flatten`` windows, a dense auto-encoder;
- "DNN_VariationalAutoEncoder": ``Flatten`` windows, a dense variational one;
- "Seq2seq_AutoEncoder": windows of time steps by columns, an LSTM
  encoder-decoder;
- "CNN_AutoEncoder": windows of time steps by columns, a strided convolution
  and its transpose (the lookback window must be even).

Any other name (a window-detector name, for instance) builds the
"DNN_AutoEncoder" pipeline.
"""
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten, TimeTensorTransformer
from divevi_ro_zera.deps.drelm.time_series.pipeline import ReconstructAD
from divevi_ro_zera.deps.drelm.time_series.utils._torch_models import TorchAutoEncoder

__all__ = ["get_reconstructad_anomaly_estimator", "AUTOENCODERS"]

#: name -> (window step class, auto-encoder architecture)
AUTOENCODERS = {
    "DNN_AutoEncoder": (Flatten, "dnn"),
    "Seq2seq_AutoEncoder": (TimeTensorTransformer, "seq2seq"),
    "CNN_AutoEncoder": (TimeTensorTransformer, "cnn"),
    "DNN_VariationalAutoEncoder": (Flatten, "vae"),
}
_FALLBACK = "DNN_AutoEncoder"


def get_reconstructad_anomaly_estimator(feature_columns, anomaly_estimator, lookback_win=None, target_columns=None,
                                        time_column=None, scoring_method="Chi-Square", observation_window=10,
                                        scoring_threshold=10, store_lookback_history=True):
    """An unfitted ``ReconstructAD`` of the auto-encoder ``anomaly_estimator`` over the feature
    positions ``feature_columns``; the window step is configured when the pipeline is fitted. The
    pipeline reconstructs ``target_columns``, the features themselves when left at None."""
    window_step, architecture = AUTOENCODERS.get(anomaly_estimator, AUTOENCODERS[_FALLBACK])
    steps = [(window_step.__name__, window_step()), (anomaly_estimator, TorchAutoEncoder(architecture=architecture))]
    return ReconstructAD(steps, feature_columns=list(feature_columns), target_columns=list(feature_columns if target_columns is None else target_columns),
                         lookback_win=lookback_win, store_lookback_history=store_lookback_history,
                         observation_window=observation_window, scoring_method=scoring_method,
                         scoring_threshold=scoring_threshold)
