"""Cross-validation fold lists: stratified, asset (group) based and time based."""


def get_assets_based_CV(X, y, groups, n_splits=5):
    """Cross-validation folds.

    Parameters
    ----------
    X : pandas.DataFrame
        Training data.
    y : list
        Labels.
    groups : list
        Asset (group) id of each sample.
    n_splits : int
        K of the K-fold cross-validation.

    Returns
    -------
    A cross-validation object (a list of (train indices, test indices)) that
    can be passed to a drelm or scikit-learn pipeline.
    """
    from sklearn.model_selection import GroupKFold

    return list(GroupKFold(n_splits=n_splits).split(X, y, groups))


def get_time_based_CV(X, y, time_index, n_splits=5):
    """Cross-validation folds.

    Parameters
    ----------
    X : pandas.DataFrame
        Training data.
    y : list
        Labels.
    time_index : array-like
        Time of each sample (a numpy array, a pandas Series, a list or a tuple);
        the samples of one time fall on the same side of every fold.
    n_splits : int
        K of the K-fold cross-validation.

    Returns
    -------
    A cross-validation object (a list of (train indices, test indices)) that
    can be passed to a drelm or scikit-learn pipeline.
    """
    import numpy as np
    from sklearn.model_selection import TimeSeriesSplit

    if isinstance(time_index, (list, tuple)):
        # Compared element by element with each fold's bounds below, as the numpy array it stands for.
        time_index = np.asarray(time_index)
    times = np.array(list(set(time_index)))
    times.sort()
    splits = list(TimeSeriesSplit(n_splits=n_splits).split(times))
    folds = []
    for train, test in splits:
        train_start, train_end = times[np.min(train)], times[np.max(train)]
        test_start, test_end = times[np.min(test)], times[np.max(test)]
        train_idx = np.intersect1d(np.where(time_index >= train_start), np.where(time_index <= train_end))
        test_idx = np.intersect1d(np.where(time_index >= test_start), np.where(time_index <= test_end))
        folds.append((train_idx, test_idx))
    return folds


def get_stratified_KFold_CV(X, y, n_splits=5):
    """Cross-validation folds.

    Parameters
    ----------
    X : pandas.DataFrame
        Training data.
    y : list
        Labels.
    groups : list
        Asset (group) id of each sample.
    n_splits : int
        K of the K-fold cross-validation.

    Returns
    -------
    A cross-validation object (a list of (train indices, test indices)) that
    can be passed to a drelm or scikit-learn pipeline.
    """
    from sklearn.model_selection import StratifiedKFold

    return list(StratifiedKFold(n_splits=n_splits).split(X, y))
