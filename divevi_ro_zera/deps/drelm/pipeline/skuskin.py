"""Failure-pattern analysis: predicting imminent failures of assets.

``FailurePatternAnalysisPipeline`` takes a sensor table (one row per reading:
asset, time, sensor values) and a failure table (one row per failure: asset,
time, type) as they are. It lays prediction keys over every asset's readings,
labels each key with the failure that follows it within a window, generates
features with candidate feature generators, cross-validates every pairing of
a feature stage and a model builder (by asset groups unless told otherwise),
keeps the best pairing, refits it and predicts for new sensor data::

    fpa = FailurePatternAnalysisPipeline("asset_id", ["x1", "x2"], "failure_id", "datetime", "failuredate",
                                         "4D", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M:%S", "1D")
    fpa.set_stages([[("summary", generator)]], [("forest", RandomForestClassifier())])
    best_path, best_score = fpa.execute(sensor_table, failure_table)
    fpa.fit(sensor_table, failure_table)
    fpa.predict(new_sensor_table)

A feature generator offers the attributes ``asset_id_column``,
``sensor_feature_columns``, ``sensor_datetime_column`` and
``sensor_datetime_format`` (those left unset are filled from the pipeline by
``_update_param(name, value)``), ``fit_transform(sensor_table, target_table)``
and ``get_feature_names()``; among its output columns are the asset and the
time ("%Y-%m-%d %H:%M:%S") of each record, named "asset_id" and "datetime"
(or "<generator>__asset_id" ... inside a union). Several generators of one
group are joined side by side in one feature stage named "A+B".

A model builder is a scikit-learn estimator (scored by ``cross_val_score``
with its own ``score``), or one of the library's searches: an automatic
search (``cv`` attribute and ``automate(X, y)``), a smart search (``cv``
attribute and ``fit(X, y)`` returning an object with ``get_best_score()``) or
a search pipeline such as ``DrelmPipeline`` (``set_cross_validation`` and
``execute``).
"""
import copy

import numpy as np
import pandas as pd

from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline

__all__ = ["FailurePatternAnalysisPipeline"]


class FailurePatternAnalysisPipeline(DrelmPipeline):
    """Failure prediction from a sensor table and a failure table.

    Parameters
    ----------
    asset_id_column : name of the asset column of both tables.
    sensor_feature_columns : names of the sensor value columns.
    failure_type_column : name of the failure table's failure-type column; also
        the name of the target column of the feature tables.
    sensor_datetime_column : name of the sensor table's time column.
    failure_datetime_column : name of the failure table's time column.
    failure_detection_window : time span before a failure whose keys are
        labelled with it, e.g. "4D".
    sensor_datetime_format, failure_datetime_format : formats of the two time
        columns, e.g. "%Y-%m-%d %H:%M:%S".
    prediction_interval : spacing of the prediction keys, e.g. "1D".

    ``fit`` returns the refitted best path (a list of two (name, estimator)
    pairs), not the pipeline.
    """

    def __init__(self, asset_id_column, sensor_feature_columns, failure_type_column, sensor_datetime_column,
                 failure_datetime_column, failure_detection_window, sensor_datetime_format, failure_datetime_format,
                 prediction_interval):
        super().__init__()
        self.asset_id_column = asset_id_column
        self.sensor_feature_columns = sensor_feature_columns
        self.failure_type_column = failure_type_column
        self.sensor_datetime_column = sensor_datetime_column
        self.failure_datetime_column = failure_datetime_column
        self.failure_detection_window = failure_detection_window
        self.sensor_datetime_format = sensor_datetime_format
        self.failure_datetime_format = failure_datetime_format
        self.prediction_interval = prediction_interval
        self.feature_generators = None
        self.model_builders = None
        self.cv = None
        self._X_names = None

    # ------------------------------------------------------------ table preparation
    def _preprocess_sensor_table(self, sensor_table):
        """The sensor table without repeated (asset, time) rows, its times parsed."""
        table = sensor_table.drop_duplicates(subset=[self.asset_id_column, self.sensor_datetime_column]).copy()
        table[self.sensor_datetime_column] = pd.to_datetime(table[self.sensor_datetime_column],
                                                            format=self.sensor_datetime_format)
        return table

    def _preprocess_failure_table(self, failure_table):
        """The failure table without repeated (asset, time) rows, its times parsed, without incomplete rows."""
        table = failure_table.drop_duplicates(subset=[self.asset_id_column, self.failure_datetime_column]).copy()
        table[self.failure_datetime_column] = pd.to_datetime(table[self.failure_datetime_column],
                                                             format=self.failure_datetime_format)
        return table.dropna()

    def _prepare_base_prediction_table(self, sensor_table):
        from divevi_ro_zera.deps.drelm.failure_prediction.preprocessing import generate_key_col
        return generate_key_col(sensor_table, self.sensor_datetime_column, self.asset_id_column,
                                self.prediction_interval)

    def _prepare_failure_prediction_table(self, failure_table, failure_keys):
        from divevi_ro_zera.deps.drelm.failure_prediction.preprocessing import generate_failure_targets
        return generate_failure_targets(failure_table, failure_keys, self.failure_detection_window,
                                        self.asset_id_column, self.failure_datetime_column, self.failure_type_column)

    # ------------------------------------------------------------------- checks
    def _check_column_names(self, sensor_table, failure_table):
        """Raise for the first configured column that a table lacks."""
        for name in list(self.sensor_feature_columns) + [self.asset_id_column, self.sensor_datetime_column]:
            if name not in sensor_table.columns:
                raise Exception("Sensor table is missing a column name - ", name)
        for name in (self.asset_id_column, self.failure_datetime_column):
            if name not in failure_table.columns:
                raise Exception("Failure table is missing a column name - ", name)

    def _check_dataframe_instance(self, X):
        if not isinstance(X, pd.DataFrame):
            raise Exception("Input Data is not a pandas dataframe")

    def _check_pipeline_stages(self):
        if self.feature_generators is None:
            raise Exception("Feature Generators are not set")
        if self.model_builders is None:
            raise Exception("Models Builders are not set")

    # ------------------------------------------------------------------- stages
    @staticmethod
    def _is_unset(value):
        """None, or empty (a text or list without items), or false."""
        if value is None:
            return True
        try:
            return len(value) == 0
        except TypeError:
            return not value

    def _auto_set_param_for_feature_extractor(self, feature_generators):
        """A deep copy of the generator groups, each generator's unset column settings taken from the pipeline."""
        groups = copy.deepcopy(feature_generators)
        for group in groups:
            for pair in group:
                generator = pair[1]
                for name in ("asset_id_column", "sensor_feature_columns", "sensor_datetime_column",
                             "sensor_datetime_format"):
                    if self._is_unset(getattr(generator, name)):
                        generator._update_param(name, getattr(self, name))
        return groups

    def set_stages(self, feature_generators, model_builders):
        """Set the feature stage (one entry per group of (name, generator) pairs; a group of
        several pairs becomes one union named "A+B") and the (name, model builder) stage."""
        groups = self._auto_set_param_for_feature_extractor(feature_generators)
        from divevi_ro_zera.deps.drelm.pipeline._feature_union import NamedFeatureUnion
        entries = []
        for group in groups:
            if len(group) > 1:
                entries.append(("+".join(pair[0] for pair in group), NamedFeatureUnion(transformer_list=group)))
            else:
                entries.append(group[0])
        self.feature_generators = entries
        self.model_builders = model_builders
        self._drelmgraph.set_stages([self.feature_generators, self.model_builders])

    def create_graph(self):
        self._check_pipeline_stages()
        return super().create_graph()

    def set_cross_validation(self, cv_type="asset", cv_fold=5):
        """"asset": ``cv_fold`` folds that never split an asset; "iid": ``cv_fold`` is the
        model builder's cross-validation (a fold count, a splitter, a list of index pairs)."""
        self.cv = cv_type
        self.cv_fold = cv_fold

    # ------------------------------------------------------- feature table
    def _specialdatatransforms(self, feature_transformation, sensor_table, failure_target_table):
        """Fit a feature stage on the sensor table and join its features with the keyed targets.

        Returns (failure-pattern table, the fitted feature stage): the target
        table's columns (keys renamed to the configured asset and time names,
        the label to ``failure_type_column``) followed by the generated
        features, one row per key present in both tables, with no missing or
        infinite value.
        """
        featuesVal = feature_transformation.fit_transform(sensor_table, failure_target_table)
        col_headers = []
        for name in feature_transformation.get_feature_names():
            if isinstance(name, str) and "__" in name:
                piece = name.split("__")[1]
                if "asset_id" in piece:
                    col_headers.append("asset_id")
                elif "datetime" in piece:
                    col_headers.append("datetime")
                else:
                    col_headers.append(name)
            else:
                col_headers.append(name)
        if isinstance(featuesVal, pd.DataFrame):
            featuesVal = featuesVal.reset_index(drop=True)
            featuesVal.columns = col_headers
        else:
            if hasattr(featuesVal, "toarray"):
                featuesVal = featuesVal.toarray()
            featuesVal = pd.DataFrame(featuesVal, columns=col_headers)
        featuesVal = featuesVal.loc[:, ~featuesVal.columns.duplicated()].infer_objects()
        featuesVal["datetime"] = pd.to_datetime(featuesVal["datetime"], format="%Y-%m-%d %H:%M:%S")
        tmp_FPA_table = pd.merge(failure_target_table, featuesVal, on=["asset_id", "datetime"], how="outer")
        newColumns = []
        for name in tmp_FPA_table.columns:
            text = name if isinstance(name, str) else ""
            if "asset_id" in text:
                newColumns.append(self.asset_id_column)
            elif "datetime" in text:
                newColumns.append(self.sensor_datetime_column)
            elif "target_label" in text:
                newColumns.append(self.failure_type_column)
            else:
                newColumns.append(name)
        tmp_FPA_table.columns = newColumns
        original_size = tmp_FPA_table.shape[0]
        if original_size == 0:
            raise ValueError("The failure-pattern table is empty: the feature stage generated no rows and the "
                             "target table holds no keys.")
        FPA_table = tmp_FPA_table.replace([np.inf, -np.inf], np.nan).dropna()
        new_size = FPA_table.shape[0]
        if new_size * 1.0 / original_size < 0.6:
            print("size is reduced significantly")
        return FPA_table, feature_transformation

    def _get_X_y(self, FPA_table, include_groups=False):
        """(feature columns, target column); with ``include_groups`` the features keep the asset and time columns."""
        features = list(FPA_table.columns)
        features.remove(self.failure_type_column)
        if not include_groups:
            features.remove(self.asset_id_column)
            features.remove(self.sensor_datetime_column)
        X = FPA_table[features]
        y = FPA_table[self.failure_type_column]
        return X, y

    def _store_prepared_tables(self, sensor_table, failure_table):
        """Check both tables (recording the sensor table's column names on the way), then store
        the prepared tables, each as soon as it is made: ``sensorDb``, ``failureDb``, ``baseDb``
        (the prediction keys) and ``labelDb`` (the keys with their targets)."""
        self._check_dataframe_instance(sensor_table)
        self._X_names = list(sensor_table.columns)
        self._check_dataframe_instance(failure_table)
        self._check_column_names(sensor_table, failure_table)
        self.sensorDb = self._preprocess_sensor_table(sensor_table)
        self.failureDb = self._preprocess_failure_table(failure_table)
        self.baseDb = self._prepare_base_prediction_table(self.sensorDb)
        self.labelDb = self._prepare_failure_prediction_table(self.failureDb, self.baseDb)

    # ------------------------------------------------------------------ search
    def _prepare_cross_validator(self, FPA_table, X, y):
        if self.cv == "asset":
            from sklearn.model_selection import GroupKFold
            groups = FPA_table[self.asset_id_column]
            group_kfold = GroupKFold(n_splits=self.cv_fold)
            return list(group_kfold.split(X, y, groups))
        if self.cv == "time":
            raise NotImplementedError("Need More time")
        if self.cv == "iid":
            return self.cv_fold
        raise Exception("Wrong selection")

    @staticmethod
    def _model_builder_kind(estimator):
        """"sklearn", "auto", "smart" or "search", read from the estimator's class text.

        A class of the library ("drelm" in its text) that lacks what its kind
        needs (``automate`` for an automatic search, ``set_cross_validation``
        and ``execute`` for a search pipeline), such as a plain classifier of
        the library, is scored as a scikit-learn estimator.
        """
        text = str(type(estimator))
        if "sklearn" in text:
            return "sklearn"
        if "drelm" not in text:
            raise Exception("Unknwon model for execution")
        if "auto" in text:
            kind, needs = "auto", ("automate",)
        elif "smart" in text:
            return "smart"
        else:
            kind, needs = "search", ("set_cross_validation", "execute")
        if not all(hasattr(estimator, name) for name in needs) and hasattr(estimator, "fit"):
            return "sklearn"
        return kind

    def execute(self, sensorDb, failureDb):
        """Cross-validate every (feature stage, model builder) path on the two tables and keep the best.

        Returns (best path, its score): the path a deep copy of the record of
        the highest score (the earliest on a tie; paths scoring NaN or None are
        never chosen), both as they were when no path has a score.
        """
        from sklearn.model_selection import cross_val_score
        self._store_prepared_tables(sensorDb, failureDb)
        if self.cv is None:
            self.set_cross_validation()
        self.best_estimators = []
        self.best_scores = []
        self.number_of_combinations = 0
        try:
            paths = self.paths
        except AttributeError:  # stages never set: a graph without paths
            paths = []
        for path in paths:
            if not path:  # the one empty path of empty stage lists: no combination
                continue
            feature_transformation, model_builder = path[0], path[1]
            FPA_table, _ = self._specialdatatransforms(feature_transformation[1], self.sensorDb, self.labelDb)
            X, y = self._get_X_y(FPA_table)
            cv = self._prepare_cross_validator(FPA_table, X, y)
            estimator = model_builder[1]
            kind = self._model_builder_kind(estimator)
            if kind == "sklearn":
                scores = cross_val_score(estimator, X, y, cv=cv)
                tmp_path, score = [feature_transformation, model_builder], np.mean(scores)
            elif kind == "auto":
                estimator.cv = cv
                ans = estimator.automate(X, y)
                tmp_path, score = [feature_transformation, (model_builder[0], ans[0])], ans[1]
            elif kind == "smart":
                estimator.cv = cv
                ans = estimator.fit(X, y)
                tmp_path, score = [feature_transformation, model_builder], ans.get_best_score()
            else:
                estimator.set_cross_validation(cv)
                ans = estimator.execute(X, y)
                tmp_path, score = [feature_transformation, (model_builder[0], ans[0])], ans[1]
            self.best_estimators.append(tmp_path)
            self.best_scores.append(score)
            self.number_of_combinations += 1
        if self.best_scores:
            scores = np.array(self.best_scores, dtype=np.float64)
            tmp_best_scores = np.nan if np.isnan(scores).all() else np.nanmax(scores)
            if not np.isnan(tmp_best_scores):
                best_result_index = int(np.flatnonzero(scores == tmp_best_scores)[0])
                self.best_score = self.best_scores[best_result_index]
                self.best_estimator = copy.deepcopy(self.best_estimators[best_result_index])
        return self.best_estimator, self.best_score

    # --------------------------------------------------------- the best path
    def fit(self, X, y):
        """Refit the best path on all rows of a sensor table ``X`` and a failure table ``y``;
        returns the refitted path."""
        if self.best_estimator is None:
            raise Exception("Execute the pipeline before calling 'fit' method.")
        self._store_prepared_tables(X, y)
        feature_stage, model_stage = self.best_estimator[0], self.best_estimator[1]
        FPA_table, fitted = self._specialdatatransforms(feature_stage[1], self.sensorDb, self.labelDb)
        new_feature_stage = (feature_stage[0], fitted)
        X_, y_ = self._get_X_y(FPA_table)
        model_stage[1].fit(X_, y_)
        self.best_estimator = [new_feature_stage, model_stage]
        return self.best_estimator

    def get_feature_engineered_table(self, X, y=None, include_groups=False):
        """The feature table of a sensor table (a data frame, or an array of the columns given to
        ``execute`` or ``fit``); with a failure table ``y``, the pair (features, targets)."""
        if self.best_estimator is None:
            raise Exception("Execute the pipeline before calling 'fit' method.")
        try:
            self._check_dataframe_instance(X)
        except Exception:
            if self._X_names is None:
                raise ValueError("An array input needs the column names of a sensor table given to "
                                 "execute or fit.") from None
            values = np.asarray(X)
            if values.ndim != 2 or values.shape[1] != len(self._X_names):
                raise ValueError("Data Dimension does not match") from None
            X = pd.DataFrame(values, columns=self._X_names).infer_objects()
        tmp_sensorDb = self._preprocess_sensor_table(X)
        tmp_baseDb = self._prepare_base_prediction_table(tmp_sensorDb)
        feature_transformation = self.best_estimator[0][1]
        if y is None:
            tmp_baseDb[self.failure_type_column] = "?"
            FPA_table, _ = self._specialdatatransforms(feature_transformation, tmp_sensorDb, tmp_baseDb)
            X_, _ = self._get_X_y(FPA_table, include_groups=include_groups)
            return X_
        try:
            self._check_dataframe_instance(y)
            self._check_column_names(X, y)
        except Exception as error:
            raise Exception("check input data") from error
        tmp_failureDb = self._preprocess_failure_table(y)
        tmp_labelDb = self._prepare_failure_prediction_table(tmp_failureDb, tmp_baseDb)
        FPA_table, _ = self._specialdatatransforms(feature_transformation, tmp_sensorDb, tmp_labelDb)
        X_, y_ = self._get_X_y(FPA_table, include_groups=include_groups)
        return X_, y_

    def predict(self, X):
        """The best path's predictions for the feature table of a sensor table, one per row of it."""
        X_ = self.get_feature_engineered_table(X)
        return self.best_estimator[1][1].predict(X_)

    def predict_proba(self, X):
        """The best path's class probabilities for the feature table of a sensor table."""
        X_ = self.get_feature_engineered_table(X)
        return self.best_estimator[1][1].predict_proba(X_)
