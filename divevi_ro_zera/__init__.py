"""divevi_ro_zera: time-series machine learning.

Forecasting, anomaly detection, imputation, feature extraction, pipeline
search, a native time-series engine with streams, causal discovery and
saveable blocks. The computing core is the native module
``divevi_ro_zera._native``; the estimators follow the scikit-learn protocol.
"""

from divevi_ro_zera import lib_config

__version__ = lib_config.library_version
