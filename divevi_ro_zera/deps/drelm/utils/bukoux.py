"""Temporal feature-tree KPI report.

``temporal_feature_tree_kpi`` explains a fitted episode classifier (episode
feature extractor, ``SelectKBest``, ``DecisionTreeClassifier``) held by a
pipeline search: it shows, in a notebook, the calculators of the features the
tree uses with their descriptions and the used features by importance, and
returns the tree drawing and the feature table::

    graph, table = temporal_feature_tree_kpi(search)
    graph.write_png("tree.png")

``get_config_from_string`` reads a calculator's parameter settings back out of
a feature column name split on "__".
"""
from operator import itemgetter

import pandas as pd
import ast
import numpy as np
import pydotplus
from IPython.display import HTML, display
from six import StringIO
from sklearn.feature_selection import SelectKBest
from sklearn.tree import DecisionTreeClassifier, export_graphviz

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.episode_feature_extractor import (
    TSFreshFeatureExtractor,
)
from divevi_ro_zera.deps.drelm.utils.breisvaem import tabulate
from divevi_ro_zera.deps.drelm.utils.mousneis import get_feature_calc_mapper

_UNTRAINED = "Train the model first by calling execute/fit method"
_NO_COLUMNS = ("Column names of extracted features not provided." + " " * 15
               + "Either run episodic feature extractor in pipeline or provide the" + " " * 16
               + 'column names using "episodic_extractor.extracted_features_columns" from the object.)')
_ALL_ZERO = ("The feature importance in the data for all the columns is 0. Please check if you data has 2 or "
             "more disctinct classes.")


def get_config_from_string(parts):
    """The parameter settings in a feature column name split on "__": a dict
    of parameter name to value from the parts after the second (each
    ``<name>_<value>``, split at its last "_", the value a Python literal or
    nan, inf, -inf in any letter case), or None when there are none."""
    relevant_parts = parts[2:]
    if not relevant_parts:
        return None
    config_kwargs = [s.rsplit("_", 1)[0] for s in relevant_parts]
    config_values = [s.rsplit("_", 1)[1] for s in relevant_parts]
    dict_if_configs = {}
    for key, value in zip(config_kwargs, config_values):
        if value.lower() == "nan":
            dict_if_configs[key] = np.nan
        elif value.lower() == "-inf":
            dict_if_configs[key] = -np.inf
        elif value.lower() == "inf":
            dict_if_configs[key] = np.inf
        else:
            dict_if_configs[key] = ast.literal_eval(value)
    return dict_if_configs


def _clean(text):
    return text.replace("    ", "").replace("\n\n", "")


def temporal_feature_tree_kpi(pipeline, extracted_feature_columns=None, verbosity="high"):
    """Shows and returns the features a fitted episode classifier's tree uses.

    Parameters:
        pipeline: a fitted pipeline search (or any object with
            ``best_estimator``, a pipeline whose steps hold the episode
            feature extractor, a ``SelectKBest`` and a ``DecisionTreeClassifier``).
        extracted_feature_columns: the names of the selector's input columns;
            None to take them from the extractor step.
        verbosity: "high" shows the calculator descriptions too; "low" keeps
            only the columns "Node", "feature" and "feature importance".

    Returns:
        (graph, features_table): the tree as a pydotplus graph (features named
        X<i>, as the "Node" labels) and a data frame of the used features with
        non-zero importance, most important first.
    """
    if pipeline.best_estimator is None:
        raise Exception(_UNTRAINED)
    if extracted_feature_columns is None:
        for step in pipeline.best_estimator.steps:
            if isinstance(step[1], TSFreshFeatureExtractor):
                extracted_feature_columns = step[1].extracted_features_columns
        if extracted_feature_columns is None:
            raise Exception(_NO_COLUMNS)
    mask = None
    model = None
    features_used = []
    for step in pipeline.best_estimator.steps:
        estimator = step[1]
        if isinstance(estimator, SelectKBest):
            mask = estimator.get_support()
            for i, name in enumerate(extracted_feature_columns):
                if mask[i]:
                    features_used.append(name)
        if isinstance(estimator, DecisionTreeClassifier):
            model = estimator
    feature_imp = model.feature_importances_
    feature_calc_desc_mapper = get_feature_calc_mapper()
    node_feature = [["Node", "feature", "feature importance", "feature calculation method", "parameters"]]
    feature_desc = [["feature calculation method", "description"]]
    node_feature_minimal = [["Node", "feature", "feature importance"]]
    for i, feat in enumerate(features_used):
        feat_ = feat.split("__")
        if feature_imp[i] != 0:
            label = "X" + str(i)
            importance = np.round(feature_imp[i], 5)
            node_feature.append([label, feat, importance, feat_[1], get_config_from_string(feat_)])
            node_feature_minimal.append([label, feat, importance])
            desc_ = [feat_[1], _clean(feature_calc_desc_mapper[feat_[1]])]
            if desc_ not in feature_desc:
                feature_desc.append(desc_)
    if len(node_feature) == 1 or len(feature_desc) == 1:
        raise ValueError(_ALL_ZERO)
    table = node_feature_minimal if verbosity == "low" else node_feature
    headers = table.pop(0)
    features_table = pd.DataFrame(table, columns=headers).sort_values("feature importance", ascending=False, kind="stable")
    table = sorted(table, key=itemgetter(2), reverse=True)
    if verbosity == "high":
        header_desc = feature_desc.pop(0)
        display(HTML(tabulate(feature_desc, headers=header_desc, tablefmt="html")))
    display(HTML(tabulate(table, headers=headers, tablefmt="html")))
    dot_data = StringIO()
    export_graphviz(model, out_file=dot_data, label="all", node_ids=True, filled=True, rounded=True,
                    proportion=True, impurity=False, special_characters=True)
    graph = pydotplus.graph_from_dot_data(dot_data.getvalue())
    return graph, features_table
