"""Run-type enumerations, their command-line actions and the lookback option."""
import argparse

import pytest

from divevi_ro_zera.deps.drelm.utils import brarir
from divevi_ro_zera.deps.drelm.time_series.utils import types
from divevi_ro_zera.deps.drelm.time_series.utils.types import (
    AnomalyAlgorithmType, AnomalyEstimatorAction, AnomalyExecutionModeAction, AnomalyExecutionModeType,
    AnomalyScoringAlgorithmType, AnomalyScoringPredictionType, DagAction, PredTypeAction,
    RelationshipADAlgorithmType, TSPDAGType, WindowADAlgorithmType, lookback_win_type)


def test_members_keep_their_order_and_compare_by_identity():
    assert [m.name for m in AnomalyScoringAlgorithmType] == [
        "IID", "CHISQUARE", "QSCORE", "SLIDING_WINDOW", "ADAPTIVE_SLIDING_WINDOW", "CONTEXTUAL_ANOMALY"]
    assert AnomalyExecutionModeType.BATCH is not AnomalyScoringPredictionType.BATCH
    assert (AnomalyExecutionModeType.BATCH.value, AnomalyScoringPredictionType.BATCH.value) == ("Batch", "batch")
    assert AnomalyAlgorithmType.DEEPAD != "DeepAD" and AnomalyAlgorithmType.DEEPAD.value == "DeepAD"
    assert RelationshipADAlgorithmType.GMM_L0.name == RelationshipADAlgorithmType.GMM_L0.value == "GMM_L0"
    assert WindowADAlgorithmType.NSA.value == "SyntheticRandomForestTrainer"


def test_stage_table_members_are_the_shared_tables_and_no_aliases():
    assert TSPDAGType.STATS.value is brarir.STATS_FORECAST_DAG
    assert TSPDAGType.ML.value is brarir.ML_FORECAST_DAG
    assert TSPDAGType.BENCHMARK_ML_MULTI_OUTPUT.value is brarir.BENCHMARK_ML_Forecaster_Multi_Output_DAG
    assert len(list(TSPDAGType)) == 6


def test_the_module_exports_the_fifteen_names():
    assert len(types.__all__) == 15 and all(hasattr(types, name) for name in types.__all__)


def parse(action, choices, words):
    parser = argparse.ArgumentParser()
    parser.add_argument("-o", action=action, choices=choices)
    return parser.parse_args(words).o


@pytest.mark.parametrize("action, word, expected", [
    (AnomalyExecutionModeAction, "BATCH", AnomalyExecutionModeType.BATCH),
    (PredTypeAction, "BATCH", AnomalyScoringPredictionType.BATCH),
    (AnomalyEstimatorAction, "REPLUX", WindowADAlgorithmType.REPLUX),
    (DagAction, "STATS_MULTI_OUTPUT", TSPDAGType.STATS_MULTI_OUTPUT),
    (DagAction, "BENCHMARK_ML_MULTI_OUTPUT", TSPDAGType.BENCHMARK_ML_MULTI_OUTPUT),
    (DagAction, "ML", TSPDAGType.ML),
])
def test_an_action_stores_the_member_of_that_name(action, word, expected):
    assert parse(action, None, ["-o", word]) is expected


@pytest.mark.parametrize("action, word", [
    (AnomalyExecutionModeAction, "Batch"), (AnomalyExecutionModeAction, "batch"), (PredTypeAction, "TRAINING"),
    (AnomalyEstimatorAction, "ELLIPTIC_ENVELOPE"), (AnomalyExecutionModeAction, ""),
    (AnomalyExecutionModeAction, " BATCH"),
])
def test_an_action_refuses_a_word_that_names_no_member_through_the_parse(action, word):
    # The refusal leaves the parse as it is: not a usage error (which would exit).
    with pytest.raises(argparse.ArgumentTypeError) as refusal:
        parse(action, None, ["-o", word])
    assert str(refusal.value) == "{} is not allowed.".format(word)
    assert refusal.value.explained().startswith("{} is not allowed. The option -o takes one of: ".format(word))


@pytest.mark.parametrize("text, expected", [("24", 24), (" 7 ", 7), ("-3", -3), ("0", 0), ("1_000", 1000),
                                            ("auto", "auto"), (12, 12)])
def test_lookback_option_reads_integers_and_auto(text, expected):
    assert lookback_win_type(text) == expected


@pytest.mark.parametrize("text", ["AUTO", "Auto", " auto", "", "2.5", "ten"])
def test_lookback_option_refuses_everything_else(text):
    with pytest.raises(argparse.ArgumentTypeError, match=r"^Lookback window should either be 'auto' or an integer\.$"):
        lookback_win_type(text)
