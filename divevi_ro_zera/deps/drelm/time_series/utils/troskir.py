"""The window anomaly pipeline that refits on the data it scores.

``ExtendedWindowAD`` scores new rows transductively: ``fit`` only checks the
detector, configures the steps and keeps the training rows, and every
``anomaly_score(X)`` fits the whole pipeline again on the training rows
followed by X, returns the scores of the rows of X and leaves the scores of the
training rows in ``training_error_`` (the split that the threshold methods
read). Prediction is the window pipeline's, on scores and detector predictions of such a refit.
"""
import numpy as np

from divevi_ro_zera.deps.drelm.time_series.pipeline import WindowAD

__all__ = ["ExtendedWindowAD"]


class ExtendedWindowAD(WindowAD):
    """A ``WindowAD`` that refits on its training rows joined with the rows it scores.

    Attributes
    ----------
    trainX_ : array
        The rows given to ``fit`` (the same object).
    """

    def fit(self, X, y=None):
        """Checks the detector, configures the steps and keeps X as ``trainX_`` (a data frame as its
        values); fits nothing."""
        X = self._training_rows(X)
        self._validate_estimator()
        self._set_steps_for_fit()
        self.trainX_ = X
        return self

    def _fitted_width(self, operation):
        """The column count of ``trainX_``; a pipeline never fitted is refused before ``operation``."""
        self._require_fitted(("trainX_",), operation)
        return self.trainX_.shape[1]

    def anomaly_score(self, X, prediction_type="training", return_threshold=False):
        """The detector's scores of the rows of X from a fit on ``trainX_`` followed by X
        (``prediction_type`` plays no part). With ``return_threshold`` the scoring method is applied
        to them behind the training scores and the pair (scores, thresholds) of X's rows comes back,
        as the window pipeline's sliding prediction does."""
        X = self._new_rows(X, "anomaly_score")
        new_X = np.concatenate([self.trainX_, X])
        WindowAD.fit(self, new_X)
        count = X.shape[0]
        cut = self.training_error_.shape[0] - count
        ad_score = self.training_error_[cut:]
        self.training_error_ = self.training_error_[:cut]
        if not return_threshold:
            return ad_score
        # "recent" keeps the newest row as the window pipeline does; every other type the rows of X
        continues = "recent" if prediction_type == "recent" else "sliding"
        return self._scored_rows(ad_score, count, count, True, continues)

    def _detector_predictions(self, X, with_history):
        """The detector's own predictions ("iid" scoring) of the rows of X, from a fit on
        ``trainX_`` followed by X; ``training_error_`` keeps the scores of the training rows."""
        table = np.concatenate([self.trainX_, X])
        WindowAD.fit(self, table)
        self.training_error_ = self.training_error_[:self.training_error_.shape[0] - X.shape[0]]
        predictions = np.asarray(self.steps[-1][1].predict(self._forward_data_transformation(table, False, 0)))
        return predictions[max(predictions.shape[0] - X.shape[0], 0):]
