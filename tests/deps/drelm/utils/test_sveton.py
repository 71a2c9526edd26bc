"""Preparation of the automatic classifiers: the class and default table of each mode, what
reaches the constructor, and the refused modes."""
import numpy as np
import pytest
from sklearn.ensemble import RandomForestClassifier
from sklearn.naive_bayes import GaussianNB

from divevi_ro_zera.deps.drelm.auto.auto_classification import AutoClassification
from divevi_ro_zera.deps.drelm.auto.auto_imbalanced_classification import AutoImbalancedClassification
from divevi_ro_zera.deps.drelm.utils import duprin, sveton
from divevi_ro_zera.deps.drelm.utils.sveton import prepare_classifier

MESSAGE = "multi-class prediction is not supported"


@pytest.fixture
def constructed(monkeypatch):
    """The keyword arguments each classifier class was constructed with, in call order."""
    calls = []

    def recorder(label):
        def construct(**kwargs):
            calls.append((label, kwargs))
            return label
        return construct

    monkeypatch.setattr(sveton, "AutoClassification", recorder("plain"))
    monkeypatch.setattr(sveton, "AutoImbalancedClassification", recorder("imbalanced"))
    return calls


def test_each_mode_builds_its_classifier_on_the_shared_table():
    plain, imbalanced = prepare_classifier(), prepare_classifier("2")
    assert type(plain) is AutoClassification and plain.stages is duprin.auto_duprin
    assert type(imbalanced) is AutoImbalancedClassification and imbalanced.stages is duprin.auto_imbalanced_duprin
    assert prepare_classifier(mode="1", stages=None).stages is duprin.auto_duprin
    assert prepare_classifier().stages is plain.stages                     # one table for every such classifier
    assert sveton.RandomForestClassifier is RandomForestClassifier and sveton.np is np


@pytest.mark.parametrize("mode, label, table", [("1", "plain", "auto_duprin"),
                                                ("2", "imbalanced", "auto_imbalanced_duprin")])
def test_keywords_reach_the_constructor_unchanged(constructed, mode, label, table):
    own = [[("gaussiannb", GaussianNB())]]
    settings = {"cv": 3, "scoring": "f1", "stages": None}
    assert prepare_classifier(mode, **settings) == label
    assert prepare_classifier(mode, stages=own, total_execution_time=1) == label
    assert constructed == [(label, {"cv": 3, "scoring": "f1", "stages": getattr(duprin, table)}),
                           (label, {"stages": own, "total_execution_time": 1})]
    assert constructed[0][1]["stages"] is getattr(duprin, table) and constructed[1][1]["stages"] is own
    assert settings == {"cv": 3, "scoring": "f1", "stages": None}            # the caller's mapping is its own


@pytest.mark.parametrize("mode", [1, 2, "3", "", None, "1 "])
def test_other_modes_are_refused_before_anything_is_built(constructed, mode):
    with pytest.raises(NotImplementedError) as raised:
        prepare_classifier(mode, stages=[[GaussianNB()]])
    assert raised.value.args == (MESSAGE,) and constructed == []


def test_a_constructor_error_propagates(monkeypatch):
    def refuse(**kwargs):
        raise TypeError("unexpected keyword")
    monkeypatch.setattr(sveton, "AutoImbalancedClassification", refuse)
    with pytest.raises(TypeError, match="unexpected keyword"):
        prepare_classifier("2", colour="red")
