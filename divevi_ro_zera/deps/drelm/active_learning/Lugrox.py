"""Pool-based active learning for binary labels with a rare positive class.

Labels: 0 negative, 1 positive; the learner marks a row not yet labelled
with -1. ``LabelOracle`` answers label requests from the true labels,
``LabelQueryStrategy`` picks the unlabelled rows nearest the decision
boundary, and ``ImbActiveLearner`` explores the pool until a first positive
turns up, queries batches and refits its classifier.

The random draws come from the process-wide generator of the ``random``
module unless a ``random_state`` is given: a seed (a generator of the
learner's own, the draws that generator would give after
``random.seed(seed)``) or a ``random.Random``.
"""

import numpy as np
from sklearn.decomposition import PCA

from divevi_ro_zera._native import mining as _native
from divevi_ro_zera.deps.drelm.utils._random import stdlib_generator

__all__ = ["LabelOracle", "LabelQueryStrategy", "ImbActiveLearner"]


class LabelOracle:
    """The teacher: answers label requests from the true labels of the pool.

    Parameters:
        Xtrain: the n x m pool of rows (independent variables only).
        yvals: the n true labels, kept as given (not copied).
    """

    def __init__(self, Xtrain, yvals):
        if Xtrain.shape[0] != yvals.shape[0]:
            raise ValueError("Xtrain.shape[0] is not equal to yvals.shape[0].")
        self.Xtrain = Xtrain
        self.train_labels = yvals

    def get_labels(self, ixs):
        """The labels of the rows ``ixs``, in the order asked, repeats included."""
        return self.train_labels[ixs]


class LabelQueryStrategy:
    """Asks the oracle for the labels of a random choice among the free rows
    whose predicted positive probability lies nearest one half.

    Parameters:
        oracle: an object with ``get_labels(ixs)``.
        default_step_size (int): labels requested per call when the caller
            does not say.
        random_state (None, int or random.Random, keyword only): source of
            the random choice; None draws from the process-wide generator.
    """

    def __init__(self, oracle, default_step_size=50, *, random_state=None):
        self.default_step_size = default_step_size
        self.oracle = oracle
        self.random_state = random_state
        self._random = stdlib_generator(random_state)

    def query_oracle(self, ixs):
        """The oracle's labels of the rows ``ixs``."""
        return self.oracle.get_labels(ixs)

    def get_new_labels(self, estimator, Xtrain, labeled_ix, n_new_labels=None, ignore_indices=None):
        """Choose free rows to label and obtain their labels.

        The int(1.2 * step) free rows (neither in ``labeled_ix`` nor in
        ``ignore_indices``, both row masks) whose positive probability under
        ``estimator`` is nearest 0.5 are the candidates; ``step`` of them
        (``n_new_labels``, or the default step for None) are drawn without
        replacement. Returns (rows in drawing order, their labels).
        """
        step_size = self.default_step_size if n_new_labels is None else n_new_labels
        if ignore_indices is None:
            ignore_indices = np.zeros(Xtrain.shape[0]).astype(bool)
        avoid = np.logical_or(ignore_indices, labeled_ix)
        probs = estimator.predict_proba(Xtrain)[:, 1]
        pdf = probs - 0.5
        sortix = np.argsort(np.abs(pdf))
        add_sample = [i for i in sortix if not avoid[i]][: int(1.2 * step_size)]
        ix = self._random.sample(add_sample, step_size)
        return ix, self.query_oracle(ix)


class ImbActiveLearner:
    """Pool-based active learner for binary labels with a rare positive class.

    Parameters:
        base_estimator: a classifier with ``fit(X, y)`` and ``predict_proba``.
        Xtrain: the n x m pool of rows.
        querier: the querying mechanism (as a rule a ``LabelQueryStrategy``),
            or None when only ``update_model`` is used.
        yinit: labels known beforehand (-1 for unknown), kept as given (not
            copied); None starts with every row unlabelled.
        random_state (None, int or random.Random, keyword only): source of
            the draws of ``get_init_labels``; None draws from the
            process-wide generator.
    """

    #: rows drawn per round of the initial exploration
    _STEP = 20
    #: radius, in the reduced space, of the neighbourhood excluded around a drawn row
    _RADIUS = 10

    def __init__(self, base_estimator, Xtrain, querier=None, yinit=None, *args, random_state=None, **kwargs):
        self.base_estimator = base_estimator
        self.querier = querier
        self.Xtrain = Xtrain
        if yinit is None:
            self.ytrain = np.full(Xtrain.shape[0], -1)
        else:
            if yinit.shape[0] != Xtrain.shape[0]:
                raise ValueError("Xtrain.shape[0] is not equal to yinit.shape[0].")
            self.ytrain = yinit
        self.n_queried = 0
        self.queried_ix = np.zeros(Xtrain.shape[0]).astype(bool)
        self.sampling_history = []
        self.args = args
        self.kwargs = kwargs
        self.random_state = random_state
        self._random = stdlib_generator(random_state)

    def _update_label_info(self, new_label_ix, yvals):
        """Record one labelled batch."""
        self.sampling_history.append(new_label_ix)
        self.queried_ix[new_label_ix] = True
        for i, ix in enumerate(new_label_ix):
            self.ytrain[ix] = yvals[i]
        self.n_queried = int(np.sum(self.queried_ix))

    def update_model(self, new_train_ix, yvals):
        """Fit the classifier on every row labelled through the learner; the
        arguments are not read. Returns the classifier."""
        self.base_estimator.fit(self.Xtrain[self.queried_ix], self.ytrain[self.queried_ix])
        return self.base_estimator

    def query_labels(self, n_new_labels):
        """Ask the querier for a batch of labels near the decision boundary
        of the fitted classifier and record it; returns (rows, labels)."""
        new_ix, yvals = self.querier.get_new_labels(self.base_estimator, self.Xtrain, self.queried_ix, n_new_labels)
        self._update_label_info(new_ix, yvals)
        return new_ix, yvals

    def get_init_labels(self, est_class_ratio):
        """Draw rows until a first positive label turns up.

        Rows are drawn 20 at a time, with replacement, with weights inversely
        proportional to the Gaussian kernel density (bandwidth 1) of the pool
        reduced by PCA to 95 % of its variance; every row within distance 10
        of a drawn row is excluded from later draws. ``est_class_ratio`` is
        not read. Returns (every row drawn, in order, the exclusion mask).

        Raises ``ValueError`` when every row is excluded before a positive
        label is drawn; the labels received until then are written in
        ``ytrain``, and nothing is recorded as queried.
        """
        n = self.Xtrain.shape[0]
        avoid = np.zeros(n).astype(bool)
        pca = PCA(n_components=0.95)
        Xp = np.ascontiguousarray(pca.fit_transform(self.Xtrain), dtype=np.float64)
        kddens = _native.gaussian_density(Xp, 1.0)
        ytrain = self.ytrain
        labeled_ix = []
        weights = 1 / kddens
        while np.sum(ytrain[labeled_ix]) < 1:
            free = np.where(~avoid)[0]
            if free.size == 0:
                raise ValueError(
                    "no positive label was drawn: every row of the pool was excluded "
                    "after {} draws found only negative labels".format(len(labeled_ix))
                )
            rs = self._random.choices(list(free), weights=list(weights[free]), k=self._STEP)
            ytrain[rs] = self.querier.query_oracle(rs)
            labeled_ix.extend(rs)
            avoid[rs] = True
            _native.mark_within(Xp, np.asarray(rs, dtype=np.int64), float(self._RADIUS), avoid)
        self._update_label_info(labeled_ix, ytrain[labeled_ix])
        return labeled_ix, avoid
