"""Run choices of the batch anomaly job and the command-line actions that name them.

Eight enumerations name one run of the job: the pipeline family
(``AnomalyAlgorithmType``), the forecasting stage table searched by the
prediction-based family (``TSPDAGType``, whose values are the shared stage
tables of ``deps.drelm.utils.brarir`` themselves), the scoring method, the
prediction type, the execution mode and the detector of the window-based,
reconstruction-based and relationship-based families. A member's name is the
word typed on the command line; its value is what the pipelines receive.
Members compare by identity and never equal their value text.

The six ``argparse`` actions turn an option's word into the member of that
name; ``lookback_win_type`` converts the lookback option (an integer or the
word "auto").
"""
from enum import Enum
from argparse import ArgumentTypeError, Action

from divevi_ro_zera.deps.drelm.utils.brarir import (
    ML_FORECAST_DAG,
    STATS_FORECAST_DAG,
    STATS_FORECAST_DAG_Multi_Output_DAG,
    Extended_ML_Forecast_DAG,
    BENCHMARK_ML_Forecaster_DAG,
    BENCHMARK_ML_Forecaster_Multi_Output_DAG,
)

__all__ = [
    "TSPDAGType", "AnomalyAlgorithmType", "AnomalyScoringAlgorithmType", "AnomalyScoringPredictionType",
    "AnomalyExecutionModeType", "WindowADAlgorithmType", "ReconstructADAlgorithmType",
    "RelationshipADAlgorithmType", "lookback_win_type", "AnomalyExecutionModeAction", "AnomalyAlgoAction",
    "DagAction", "AnomalyScoringAlgoAction", "PredTypeAction", "AnomalyEstimatorAction",
]


class TSPDAGType(Enum):
    """Forecasting stage tables; each value is the shared stage list itself."""
    STATS = STATS_FORECAST_DAG
    STATS_MULTI_OUTPUT = STATS_FORECAST_DAG_Multi_Output_DAG
    EXT_ML = Extended_ML_Forecast_DAG
    BENCHMARK_ML = BENCHMARK_ML_Forecaster_DAG
    BENCHMARK_ML_MULTI_OUTPUT = BENCHMARK_ML_Forecaster_Multi_Output_DAG
    ML = ML_FORECAST_DAG


class AnomalyAlgorithmType(Enum):
    """The anomaly-pipeline family a job runs."""
    DEEPAD = "DeepAD"
    WINDOWAD = "WindowAD"
    PREDAD = "PredAD"
    RELATIONSHIPAD = "RelationshipAD"
    RECONSTRUCTAD = "ReconstructAD"


class AnomalyScoringAlgorithmType(Enum):
    """Scoring methods of the anomaly pipelines."""
    IID = "iid"
    CHISQUARE = "Chi-Square"
    QSCORE = "Q-Score"
    SLIDING_WINDOW = "Sliding-Window"
    ADAPTIVE_SLIDING_WINDOW = "Adaptive-Sliding-Window"
    CONTEXTUAL_ANOMALY = "Contextual-Anomaly"


class AnomalyScoringPredictionType(Enum):
    """How the anomaly pipelines predict the scored part."""
    RECENT = "recent"
    BATCH = "batch"
    SLIDING = "sliding"


class AnomalyExecutionModeType(Enum):
    """Stream: train on the leading rows, score the trailing ones; Batch: the whole data as both."""
    STREAM = "Stream"
    BATCH = "Batch"


class WindowADAlgorithmType(Enum):
    """Detectors of the window-based family (names of the window-detector table)."""
    ISOLATION_FOREST = "IsolationForest"
    REPLUX = "NearestNeighbor"
    NSA = "SyntheticRandomForestTrainer"
    MIN_COV_DET = "MinCovDet"
    ROVEI = "AnomalyEnsembler"


class ReconstructADAlgorithmType(Enum):
    """Auto-encoders of the reconstruction-based family."""
    DNN_AE = "DNN_AutoEncoder"
    SEQ2SEQ = "Seq2seq_AutoEncoder"
    CNN = "CNN_AutoEncoder"
    DNN_VAE = "DNN_VariationalAutoEncoder"


class RelationshipADAlgorithmType(Enum):
    """Models of the relationship-based family."""
    COVARIANCE = "Covariance"
    GMM_L0 = "GMM_L0"
    GMM_L1 = "GMM_L1"
    MACHINE_TRANSLATION = "MachineTranslation"


def lookback_win_type(x):
    """The lookback option: an integer (as typed, ``int`` rules), or exactly the text "auto"."""
    if isinstance(x, int):
        return x
    try:
        return int(x)
    except Exception:
        if x == "auto":
            return x
        raise ArgumentTypeError("Lookback window should either be 'auto' or an integer.")


class NotAllowedError(ArgumentTypeError):
    """The refusal of a word that names no member of an action's enumeration. Its text is
    "<word> is not allowed."; ``explained()`` adds the option and the words it takes."""

    def __init__(self, value, option, allowed):
        super().__init__("{} is not allowed.".format(value))
        self.value = value
        self.option = option
        self.allowed = list(allowed)

    def explained(self):
        """The refusal, then the option and the words that name a member and pass its choices."""
        return "{} The option {} takes one of: {}.".format(self, self.option, ", ".join(self.allowed))


def _store_member(enumeration, args, dest, values, action=None):
    """Sets ``dest`` on ``args`` to the member of ``enumeration`` named exactly ``values``;
    ``action`` (the option's action) names the option and its choices in a refusal."""
    found = False
    for member in enumeration:
        if member.name == values:
            setattr(args, dest, member)
            found = True
    if not found:
        choices = getattr(action, "choices", None)
        option = "/".join(getattr(action, "option_strings", ())) or dest
        raise NotAllowedError(values, option,
                              [m.name for m in enumeration if choices is None or m.name in choices])


class AnomalyExecutionModeAction(Action):
    """Command-line action for the execution mode: stores the ``AnomalyExecutionModeType`` member
    named exactly as typed; any other text is refused with ``ArgumentTypeError``."""

    def __call__(self, parser, args, values, option_string=None):
        _store_member(AnomalyExecutionModeType, args, self.dest, values, self)


class AnomalyAlgoAction(Action):
    """Command-line action for the anomaly algorithm: stores the ``AnomalyAlgorithmType`` member
    named exactly as typed; any other text is refused with ``ArgumentTypeError``."""

    def __call__(self, parser, args, values, option_string=None):
        _store_member(AnomalyAlgorithmType, args, self.dest, values, self)


class DagAction(Action):
    """Command-line action for the pipeline graph: stores the ``TSPDAGType`` member
    named exactly as typed; any other text is refused with ``ArgumentTypeError``."""

    def __call__(self, parser, args, values, option_string=None):
        _store_member(TSPDAGType, args, self.dest, values, self)


class AnomalyScoringAlgoAction(Action):
    """Command-line action for the scoring algorithm: stores the ``AnomalyScoringAlgorithmType`` member
    named exactly as typed; any other text is refused with ``ArgumentTypeError``."""

    def __call__(self, parser, args, values, option_string=None):
        _store_member(AnomalyScoringAlgorithmType, args, self.dest, values, self)


class PredTypeAction(Action):
    """Command-line action for the prediction type: stores the ``AnomalyScoringPredictionType`` member
    named exactly as typed; any other text is refused with ``ArgumentTypeError``."""

    def __call__(self, parser, args, values, option_string=None):
        _store_member(AnomalyScoringPredictionType, args, self.dest, values, self)


class AnomalyEstimatorAction(Action):
    """Command-line action for the window estimator: stores the ``WindowADAlgorithmType`` member
    named exactly as typed; any other text is refused with ``ArgumentTypeError``."""

    def __call__(self, parser, args, values, option_string=None):
        _store_member(WindowADAlgorithmType, args, self.dest, values, self)
