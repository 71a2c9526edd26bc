"""Constants needed to support validation and selection of pipelines"""
from fractions import Fraction
from enum import Enum, unique

# Labels of points
ANOMALY = -1
NON_ANOMALY = 1
UNKNOWN_ANOMALY = 0

# Named anomaly pipelines, their family and whether each is supported now
PIPELINE_INFO = [
    {"name": "WindowIsolationForest", "estimator_type": "Window", "support_now": False},
    {"name": "WindowTSIsolationForest", "estimator_type": "Window", "support_now": False},
    {"name": "WindowNN", "estimator_type": "Window", "support_now": True},
    {"name": "WindowLOF", "estimator_type": "Window", "support_now": True},
    {"name": "WindowKNN", "estimator_type": "Window", "support_now": False},
    {"name": "ExtendedWindowIsolationForest", "estimator_type": "Window", "support_now": False},
    {"name": "DataStationExtendedWindowIsolationForest", "estimator_type": "Window", "support_now": False},
    {"name": "ExtendedWindowOneClassSVM", "estimator_type": "Window", "support_now": False},
    {"name": "WindowResidualBATS", "estimator_type": "Forecasting", "support_now": False},
    {"name": "PointwiseBoundedHoltWintersAdditive", "estimator_type": "Forecasting", "support_now": True},
    {"name": "PointwiseBoundedHoltWintersMultiplicative", "estimator_type": "Forecasting", "support_now": False},
    {"name": "PointwiseBoundedBATS", "estimator_type": "Forecasting", "support_now": True},
    {"name": "PointwiseBoundedBATSForceUpdate", "estimator_type": "Forecasting", "support_now": True},
    {"name": "XGB", "estimator_type": "Forecasting", "support_now": False},
    {"name": "RandomForest", "estimator_type": "Forecasting", "support_now": False},
    {"name": "Bagging", "estimator_type": "Forecasting", "support_now": False},
    {"name": "Grebou", "estimator_type": "Forecasting", "support_now": False},
    {"name": "GraphLasso", "estimator_type": "Relationship", "support_now": False},
    {"name": "WindowPCA", "estimator_type": "Relationship", "support_now": True},
]

# Run modes
RUNMODE_TEST = "test"
RUNMODE_INTEGRATION = "integration"

# Every named pipeline, supported now or not
VALID_PIPELINES = [pipeline["name"] for pipeline in PIPELINE_INFO]

# When true, the data processor logs its train/test splits
VERBOSE = False

# Size limits for validation
MAX_VALIDATION_SIZE = 2000
MAX_TARGET_SERIES_NUMBER = 100

# Kinds of synthetic anomaly from which validation folds are built
SYNTHESIZED_ANOMALY = [
    {"name": "LocalizedExtreme", "pattern": "Point", "type": "LocalizedExtreme"},
    {"name": "LevelShift", "pattern": "Segment", "type": "LevelShift"},
    {"name": "Variance", "pattern": "Segment", "type": "Variance"},
    {"name": "Trend", "pattern": "Segment", "type": "Trend"},
]

# Evaluation metrics
VALID_METRICS = ["f1", "precision", "recall", "accuracy", "balanced_accuracy",
                 "roc_auc", "average_precision", "pr_auc", "f1_pa"]
METRICS = ["average_precision", "roc_auc", "f1", "precision", "recall"]

GLOBAL_DEFAULT_SEED = 33

# Learning types
LEARNING_TYPE_TIMESERIES_FORECASTING = "forecasting"
LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION = "timeseries_anomaly_prediction"
LEARNING_TYPE_TIMESERIES_ANOMALY_DETECTION = "timeseries_anomaly_detection"


@unique
class DataType(Enum):
    """Which data a check works on."""
    INPUT = "input"
    TRAINING = "training"
    HOLDOUT = "holdout"


# Roles of columns
COLUMN_ROLE_TARGET = "target"
COLUMN_ROLE_SUPPORTING_FEATURE = "supporting feature"
COLUMN_ROLE_FEATURE = "feature"
COLUMN_ROLE_TIMESTAMP = "timestamp"
COLUMN_ROLE_ANOMALY_LABEL = "label"

# Size classes of a data set
TSHIRT_SIZE_SMALL = "S"
TSHIRT_SIZE_MEDIUM = "M"
TSHIRT_SIZE_LARGE = "L"
TSHIRT_SIZE_EXTRA_LARGE = "XL"

# Key names of the limits table
COLUMN = "COLUMN"
ROW = "ROW"
MAX = "MAX"
MIN = "MIN"
THRESHOLD = "THRESHOLD"
HOLDOUT_MAX_RATIO = "HOLDOUT_MAX_RATIO"
HOLDOUT_MIN = "HOLDOUT_MIN"
HOLDOUT_MAX = "HOLDOUT_MAX"

# Limits of the input data per learning type and size class
INPUT_DATA_LIMITATION = {
    LEARNING_TYPE_TIMESERIES_FORECASTING: {
        ROW: {MIN: 8, THRESHOLD: 36, HOLDOUT_MAX_RATIO: Fraction(1, 3)},
        TSHIRT_SIZE_SMALL: {COLUMN: {MAX: 5}, ROW: {MAX: 20000}},
        TSHIRT_SIZE_MEDIUM: {COLUMN: {MAX: 10}, ROW: {MAX: 80000}},
        TSHIRT_SIZE_LARGE: {COLUMN: {MAX: 15}, ROW: {MAX: 300000}},
        TSHIRT_SIZE_EXTRA_LARGE: {COLUMN: {MAX: 20}, ROW: {MAX: 1000000}},
    },
    LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION: {
        ROW: {MIN: 30, HOLDOUT_MAX_RATIO: Fraction(1, 3), HOLDOUT_MIN: 10, HOLDOUT_MAX: 500},
        TSHIRT_SIZE_SMALL: {COLUMN: {MAX: 100000}, ROW: {MAX: 100000000}},
        TSHIRT_SIZE_MEDIUM: {COLUMN: {MAX: 100000}, ROW: {MAX: 100000000}},
        TSHIRT_SIZE_LARGE: {COLUMN: {MAX: 100000}, ROW: {MAX: 100000000}},
        TSHIRT_SIZE_EXTRA_LARGE: {COLUMN: {MAX: 100000}, ROW: {MAX: 100000000}},
    },
}
