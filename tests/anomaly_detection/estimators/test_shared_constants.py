from fractions import Fraction

import pytest

import divevi_ro_zera.anomaly_detection.estimators.constants as C
import divevi_ro_zera.utils.constants as U

VALIDATION_NAMES = [
    "LEARNING_TYPE_TIMESERIES_FORECASTING", "LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION",
    "LEARNING_TYPE_TIMESERIES_ANOMALY_DETECTION", "DataType", "COLUMN_ROLE_TARGET",
    "COLUMN_ROLE_SUPPORTING_FEATURE", "COLUMN_ROLE_FEATURE", "COLUMN_ROLE_TIMESTAMP",
    "COLUMN_ROLE_ANOMALY_LABEL", "TSHIRT_SIZE_SMALL", "TSHIRT_SIZE_MEDIUM", "TSHIRT_SIZE_LARGE",
    "TSHIRT_SIZE_EXTRA_LARGE", "COLUMN", "ROW", "MAX", "MIN", "THRESHOLD", "HOLDOUT_MAX_RATIO",
    "HOLDOUT_MIN", "HOLDOUT_MAX", "GLOBAL_DEFAULT_SEED", "VERBOSE", "INPUT_DATA_LIMITATION",
]


def test_both_module_paths_offer_the_very_same_objects():
    for name in VALIDATION_NAMES:
        assert getattr(U, name) is getattr(C, name), name
    assert U.DataType.INPUT is C.DataType.INPUT


def test_scalar_values():
    assert (C.LEARNING_TYPE_TIMESERIES_FORECASTING, C.LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION,
            C.LEARNING_TYPE_TIMESERIES_ANOMALY_DETECTION) == (
        "forecasting", "timeseries_anomaly_prediction", "timeseries_anomaly_detection")
    assert (C.COLUMN_ROLE_TARGET, C.COLUMN_ROLE_SUPPORTING_FEATURE, C.COLUMN_ROLE_FEATURE,
            C.COLUMN_ROLE_TIMESTAMP, C.COLUMN_ROLE_ANOMALY_LABEL) == (
        "target", "supporting feature", "feature", "timestamp", "label")
    assert (C.TSHIRT_SIZE_SMALL, C.TSHIRT_SIZE_MEDIUM, C.TSHIRT_SIZE_LARGE,
            C.TSHIRT_SIZE_EXTRA_LARGE) == ("S", "M", "L", "XL")
    for key in ["COLUMN", "ROW", "MAX", "MIN", "THRESHOLD", "HOLDOUT_MAX_RATIO", "HOLDOUT_MIN", "HOLDOUT_MAX"]:
        assert getattr(C, key) == key
    assert C.GLOBAL_DEFAULT_SEED == 33 and type(C.GLOBAL_DEFAULT_SEED) is int
    assert C.VERBOSE is False
    assert (C.RUNMODE_TEST, C.RUNMODE_INTEGRATION) == ("test", "integration")
    assert (C.MAX_VALIDATION_SIZE, C.MAX_TARGET_SERIES_NUMBER) == (2000, 100)
    assert (C.ANOMALY, C.NON_ANOMALY, C.UNKNOWN_ANOMALY) == (-1, 1, 0)
    assert all(type(v) is int for v in (C.ANOMALY, C.NON_ANOMALY, C.UNKNOWN_ANOMALY))
    assert C.__doc__ == "Constants needed to support validation and selection of pipelines"


def test_module_holds_only_its_constants_and_three_imports():
    names = {n for n in vars(C) if not n.startswith("__")}
    assert {"Fraction", "Enum", "unique"} <= names
    assert not any(callable(getattr(C, n)) for n in names - {"Fraction", "Enum", "unique", "DataType"})


def test_limits_table_layout_and_values():
    table = C.INPUT_DATA_LIMITATION
    assert list(table) == ["forecasting", "timeseries_anomaly_prediction"]
    fc, ap = table["forecasting"], table["timeseries_anomaly_prediction"]
    assert list(fc) == list(ap) == ["ROW", "S", "M", "L", "XL"]
    assert list(fc["ROW"].items()) == [("MIN", 8), ("THRESHOLD", 36), ("HOLDOUT_MAX_RATIO", Fraction(1, 3))]
    assert list(ap["ROW"].items()) == [("MIN", 30), ("HOLDOUT_MAX_RATIO", Fraction(1, 3)),
                                       ("HOLDOUT_MIN", 10), ("HOLDOUT_MAX", 500)]
    assert [(fc[s]["COLUMN"]["MAX"], fc[s]["ROW"]["MAX"]) for s in "S M L XL".split()] == [
        (5, 20000), (10, 80000), (15, 300000), (20, 1000000)]
    for size in "S M L XL".split():
        assert ap[size] == {"COLUMN": {"MAX": 100000}, "ROW": {"MAX": 100000000}}
        assert list(ap[size]) == ["COLUMN", "ROW"]
    for ratio in (fc["ROW"]["HOLDOUT_MAX_RATIO"], ap["ROW"]["HOLDOUT_MAX_RATIO"]):
        assert isinstance(ratio, Fraction) and ratio == Fraction(1, 3)
        assert float(ratio) == 0.3333333333333333
    assert fc["ROW"]["HOLDOUT_MAX_RATIO"] is not ap["ROW"]["HOLDOUT_MAX_RATIO"]


@pytest.mark.parametrize("path", [
    ("timeseries_anomaly_detection",),
    ("forecasting", "s"),
    ("timeseries_anomaly_prediction", "ROW", "THRESHOLD"),
    ("forecasting", "ROW", "HOLDOUT_MIN"),
    ("forecasting", "ROW", "HOLDOUT_MAX"),
])
def test_missing_limits_raise_key_error(path):
    entry = C.INPUT_DATA_LIMITATION
    with pytest.raises(KeyError):
        for key in path:
            entry = entry[key]


def test_data_type_enumeration():
    DataType = C.DataType
    assert [m.name for m in DataType] == ["INPUT", "TRAINING", "HOLDOUT"]
    assert [m.value for m in DataType] == ["input", "training", "holdout"]
    assert DataType("training") is DataType.TRAINING and DataType["HOLDOUT"] is DataType.HOLDOUT
    assert DataType.INPUT != "input"
    with pytest.raises(ValueError):
        DataType("test")
    with pytest.raises(KeyError):
        DataType["TEST"]


def test_pipeline_catalogue():
    rows = C.PIPELINE_INFO
    assert len(rows) == 19 and all(list(r) == ["name", "estimator_type", "support_now"] for r in rows)
    assert C.VALID_PIPELINES == [r["name"] for r in rows]
    assert C.VALID_PIPELINES[0] == "WindowIsolationForest" and C.VALID_PIPELINES[-1] == "WindowPCA"
    assert C.VALID_PIPELINES is not rows
    assert [r["name"] for r in rows if r["support_now"]] == [
        "WindowNN", "WindowLOF", "PointwiseBoundedHoltWintersAdditive", "PointwiseBoundedBATS",
        "PointwiseBoundedBATSForceUpdate", "WindowPCA"]
    families = [r["estimator_type"] for r in rows]
    assert families == ["Window"] * 8 + ["Forecasting"] * 9 + ["Relationship"] * 2
    assert [r["name"] for r in rows[13:17]] == ["XGB", "RandomForest", "Bagging", "Grebou"]


def test_synthetic_anomalies_and_metrics():
    assert [(a["name"], a["pattern"]) for a in C.SYNTHESIZED_ANOMALY] == [
        ("LocalizedExtreme", "Point"), ("LevelShift", "Segment"), ("Variance", "Segment"), ("Trend", "Segment")]
    assert all(list(a) == ["name", "pattern", "type"] and a["type"] == a["name"] for a in C.SYNTHESIZED_ANOMALY)
    assert C.VALID_METRICS == ["f1", "precision", "recall", "accuracy", "balanced_accuracy",
                               "roc_auc", "average_precision", "pr_auc", "f1_pa"]
    assert C.METRICS == ["average_precision", "roc_auc", "f1", "precision", "recall"]
