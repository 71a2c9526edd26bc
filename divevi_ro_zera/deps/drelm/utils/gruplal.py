"""Root-cause KPIs of a fitted episode classifier.

:class:`RootCauseKPI` explains a classifier trained on episode features, held
by a pipeline search (``DrelmPipeline``) whose best estimator is::

    Pipeline([("feature engg", TSFreshFeatureExtractor(...)),
              ("model", Pipeline([("select", SelectKBest(...)), ("tree", DecisionTreeClassifier())]))])

For every episode (one row of the input table) ``predict`` gives the class,
the class probabilities and the decision path through the tree: per node the
feature tested, its importance, the episode's value of it, the threshold and
a description of the feature's calculator. Nothing is fitted here::

    kpi = RootCauseKPI(column_names=["id", "value"])
    kpi.generate_root_cause_pipeline(fitted_extractor, fitted_model_pipeline)
    records = kpi.predict(episodes)
"""
import numpy as np
import pandas as pd
import sklearn
from sklearn.ensemble import RandomForestClassifier
from sklearn.feature_selection import SelectKBest
from sklearn.pipeline import Pipeline
from sklearn.tree import DecisionTreeClassifier

import divevi_ro_zera.deps.drelm as drelm
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.episode_feature_extractor import _missing
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from divevi_ro_zera.deps.drelm.utils.mousneis import get_feature_calc_mapper

_NO_PIPELINE = "DRELM pipeline not provided in the Root Cause KPI."
_NOT_A_PIPELINE = "Pipeline object provided is not a valid DRELM pipeline."
_BAD_EXTRACTOR_TUPLE = ("Not valid episode_feature_extractor object inside pipeline.best_estimator.steps tuple. "
                        "Provide a valid object - \n eg: `('Episode Feature Extractor', episodic_extractor)`")
_EXTRACTOR_NOT_FIRST = "episode_feature_extractor object should be first item in the pipeline stages."
_BAD_SECOND_STAGE = ("vorour object or its tuple containing fitted feature_selector and model should be second "
                     "item in the pipeline stages.")
_BARE_SEARCH_SECOND = ("The second item in the pipeline stages is a DRELM pipeline: provide its tuple "
                       "('model', model_pipeline) holding the fitted feature_selector and model instead.")
_BAD_SELECTOR_TUPLE = ("Not valid SelectKBest object     inside pipeline.best_estimator.steps tuple. Provide a "
                       "valid object - \n eg:     `('Episode Feature Extractor', episodic_extractor)`")
_SELECTOR_MISPLACED = "feature_selector object not present at the right place in the modelling pipeline."
_BAD_MODEL_TUPLE = ("Not valid model object     inside pipeline.best_estimator.steps tuple. Provide a sklearn's "
                    "DecisionTreesClassfier or    RandomForestClassifier")
_MODEL_MISPLACED = "Decision Tree model should second item in the pipeline stages."
_NO_EXTRACTOR = ("episode_feature_ectractor object not provided. Provide a valid episode_feature_extractor object "
                 "before calling generate_root_cause_pipeline.")
_NO_MODEL_PIPELINE = ("model_pipeline object not provided. Provide a valid model_pipeline before calling "
                      "generate_root_cause_pipeline.")
_WIDTH = "Size of column_names must be equal to n_features in the input"
_NOT_EXTRACTED = "Column names of extracted features not provided. Run episodic feature extractor in pipeline"
_FOREST = ("Root cause KPIs follow the decision path of a single tree: a RandomForestClassifier has one path "
           "per tree. Provide a fitted DecisionTreeClassifier.")

_LEAF = -2  # the tree's feature position of a leaf


def _clean(text):
    return str(text).replace("    ", "").replace("\n\n", "")


def _check_episode_rows(extractor, X):
    """Refuses a table that the extractor refuses whole (another type, a missing column, a column of
    single values), except for ids that repeat: rows that share an id are each an episode of their
    own, explained one by one, unless several of them hold single values (the long format)."""
    id_label, data_label = extractor.episode_id, extractor.episode_data_column
    if not (isinstance(X, pd.DataFrame) and id_label in X.columns and data_label in X.columns) \
            or id_label == data_label:
        extractor._check_table(X)  # refused as it stands
        return
    ids, cells = X[id_label].reset_index(drop=True), X[data_label].reset_index(drop=True)
    single = pd.Series([np.ndim(cell) == 0 and not _missing(cell) for cell in cells])
    counts = single[ids.notna() & ids.duplicated(keep=False)].groupby(ids, sort=False).sum()
    long_ids = counts[counts > 1]
    if len(long_ids):
        raise ValueError(
            f"the episode id {long_ids.index[0]!r} of column {id_label!r} holds single values on "
            f"{int(long_ids.iloc[0])} rows, and {len(long_ids)} ids do so: each row must hold one episode's values "
            f"in column {data_label!r} as a list, array or Series; a table in the long format (one value per "
            f"row) is grouped into episodes by X.groupby({id_label!r}, sort=False)[{data_label!r}]"
            f".apply(list).reset_index()")
    # The rest of the extractor's verdict, the ids taken as the row positions.
    extractor._check_table(pd.DataFrame({id_label: np.arange(len(X)), data_label: cells}))


class RootCauseKPI(DrelmPipeline):
    """Per-episode predictions of a fitted episode classifier with their
    decision paths (the construction of the base search is not run).

    Parameters:
        column_names: column labels given to list or array input of ``predict``.
        vorour: the ``DrelmPipeline`` holding the fitted extractor, selector
            and tree, or None (see ``generate_root_cause_pipeline``).
        model_pipeline: the fitted selector-and-tree pipeline, as handed over.
        episode_feature_extractor: the fitted episode feature extractor.
    """

    def __init__(self, column_names, vorour=None, model_pipeline=None, episode_feature_extractor=None):
        self.vorour = vorour
        self.column_names = column_names
        self.episode_feature_extractor = episode_feature_extractor
        self.feature_selector = None
        self.model = None
        self.model_pipeline = model_pipeline

    def check_vorour(self):
        """Takes the extractor, the selector and the tree out of the owned
        pipeline, checking the layout of its best estimator."""
        search_type = drelm.pipeline.vorour.DrelmPipeline
        extractor_type = drelm.feature_engineering.timeseries.episode_feature_extractor.TSFreshFeatureExtractor
        if self.vorour is None:
            raise Exception(_NO_PIPELINE)
        if not isinstance(self.vorour, search_type):
            raise Exception(_NOT_A_PIPELINE)
        first = self.vorour.best_estimator.steps[0]
        if isinstance(first, tuple):
            if not isinstance(first[1], extractor_type):
                raise Exception(_BAD_EXTRACTOR_TUPLE)
            self.episode_feature_extractor = self.vorour.best_estimator.steps[0][1]
        else:
            if not isinstance(first, extractor_type):
                raise Exception(_EXTRACTOR_NOT_FIRST)
            self.episode_feature_extractor = self.vorour.best_estimator.steps[0]
        second = self.vorour.best_estimator.steps[1]
        if isinstance(second, search_type):
            raise Exception(_BARE_SEARCH_SECOND)
        if not isinstance(second, tuple):
            raise Exception(_BAD_SECOND_STAGE)
        steps = second[1].steps
        if not isinstance(steps[0][1], SelectKBest):
            raise Exception(_BAD_SELECTOR_TUPLE if isinstance(steps[0], tuple) else _SELECTOR_MISPLACED)
        self.feature_selector = steps[0][1]
        if not isinstance(steps[1][1], (DecisionTreeClassifier, RandomForestClassifier)):
            raise Exception(_BAD_MODEL_TUPLE if isinstance(steps[1], tuple) else _MODEL_MISPLACED)
        self.model = steps[1][1]

    def generate_root_cause_pipeline(self, episode_feature_extractor=None, model_pipeline=None):
        """Installs a new owned ``DrelmPipeline`` whose best estimator is
        ``Pipeline([("feature engg", extractor), ("model", model_pipeline)])``."""
        self.episode_feature_extractor = episode_feature_extractor
        self.model_pipeline = model_pipeline
        if self.episode_feature_extractor is None:
            raise Exception(_NO_EXTRACTOR)
        if self.model_pipeline is None:
            raise Exception(_NO_MODEL_PIPELINE)
        pipeline = Pipeline(steps=[("feature engg", self.episode_feature_extractor), ("model", self.model_pipeline)])
        self.vorour = DrelmPipeline()
        self.vorour.set_best_estimator(pipeline)

    def predict(self, X):
        """One record per row of ``X`` (a DataFrame with the extractor's id and
        data columns, or a list or array labelled by ``column_names``), as a
        numpy array of dicts with the keys "episode_id", "prediction",
        "prediction_proba" and "tree_path". The table is refused as the
        extractor refuses it whole (a table in the long format: a column of
        single values, or single values on several rows of one id); each row
        is then one episode, a single value an episode of one value, and rows
        that share an id (episodes of one machine, say) give a record each.

        Each node of "tree_path" (root first) gives "treenode_id", "feature",
        "feature_imp", "record_feature_val", "feature_decision_threshold" and
        "feature_desc"; the leaf tests no feature, so its feature, importance,
        value and description are None.
        """
        self.check_vorour()
        if isinstance(self.model, RandomForestClassifier):
            raise Exception(_FOREST)
        if isinstance(X, (list, np.ndarray)):
            X = pd.DataFrame(X)
            if len(self.column_names) != X.shape[1]:
                raise Exception(_WIDTH)
            X.columns = self.column_names
        extractor = self.episode_feature_extractor
        trained = extractor.extracted_features_columns
        if trained is None:
            raise Exception(_NOT_EXTRACTED)
        mask = self.feature_selector.get_support()
        selected = [name for i, name in enumerate(trained) if mask[i]]
        importances = self.model.feature_importances_
        descriptions = get_feature_calc_mapper()
        tested = self.model.tree_.feature
        thresholds = self.model.tree_.threshold
        node_names = [None if f == _LEAF else selected[f] for f in tested]
        node_importances = [None if f == _LEAF else importances[f] for f in tested]
        id_label, data_label = extractor.episode_id, extractor.episode_data_column
        if X.shape[0]:
            # The table is checked whole, as the extractor reads it, before its rows one at a time.
            _check_episode_rows(extractor, X)
        records = []
        episodes = X[[id_label, data_label]]
        for r in range(X.shape[0]):
            row = episodes.iloc[[r]]  # by position: the index may repeat a label (a concatenated table)
            try:
                output = extractor.transform(row)
                features = pd.DataFrame(output, columns=extractor.extracted_features_columns)[trained]
            finally:
                extractor.extracted_features_columns = trained
            x = self.feature_selector.transform(features)
            prediction = self.model.predict(x)
            prediction_proba = self.model.predict_proba(x)
            path = self.model.decision_path(x).indices
            tree_path = []
            for p in path:
                leaf = tested[p] == _LEAF
                tree_path.append({
                    "treenode_id": int(p),
                    "feature": node_names[p],
                    "feature_imp": node_importances[p],
                    "record_feature_val": None if leaf else x[0, tested[p]],
                    "feature_decision_threshold": thresholds[p],
                    "feature_desc": None if leaf else _clean(descriptions[node_names[p].split("__")[1]]),
                })
            records.append({
                "episode_id": str(episodes[id_label].iloc[r]),
                "prediction": list(prediction),
                "prediction_proba": list(prediction_proba.tolist()),
                "tree_path": tree_path,
            })
        return np.array(records)

    def __repr__(self, N_CHAR_MAX=700):
        # The search's own text form reads the state of a search, which this object does not run.
        return sklearn.base.BaseEstimator.__repr__(self, N_CHAR_MAX)

    __str__ = __repr__
