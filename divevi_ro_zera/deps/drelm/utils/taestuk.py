"""
Contains methods to perform operations over data
"""

import os  # noqa: F401  (part of the module's public namespace)

import numpy as np
import pandas as pd


def data_label_split(test_data, label_prefix):
    """Split a table into its data matrix and its label matrix.

    ``label_prefix`` is either the name of the row-wise label column or the
    common prefix of feature-wise label columns (prefix + the position of the
    data column they label). Returns (data, labels), or (None, None) when the
    prefix is None or empty.
    """
    values = test_data.values if isinstance(test_data, pd.DataFrame) else test_data
    columns = test_data.columns
    if label_prefix is None or label_prefix == "":
        return None, None
    label_prefix = label_prefix.strip()
    feature_labels = {}
    row_labels = None
    label_positions = []
    for position, name in enumerate(columns):
        if name.startswith(label_prefix):
            suffix = name[len(label_prefix):]
            if suffix != "":
                feature_labels[int(suffix)] = values[:, position]
            else:
                row_labels = values[:, position]
            label_positions.append(position)
    data_positions = [p for p in range(len(columns)) if p not in set(label_positions)]
    n_rows = values.shape[0]
    data = None
    labels = None
    for position in data_positions:
        column = values[:, position]
        data = column if data is None else np.vstack((data, column))
        if row_labels is not None:
            labels = row_labels
            continue
        try:
            label_column = feature_labels[position]
        except KeyError:
            label_column = np.full(n_rows, np.nan)
        labels = label_column if labels is None else np.vstack((labels, label_column))
    return data.T, labels.T


def train_test_split(df, test_size=0.2, test_rows=None):
    """Split the data into train and test keeping the order.

    Parameters
    ----------
    df : table with a ``shape`` that slices rows by position
    test_size : float
        Fraction of axis items to return.
    test_rows : int
        Represents the absolute number of test samples.

    The number of test rows is clipped to the table: asking for more test rows
    than exist (or a fraction above 1) puts every row into the test part, and
    a negative request puts every row into the training part.
    """
    n_rows = df.shape[0]
    if test_rows is None:
        n_rows_train = int(np.floor(n_rows * (1 - test_size)))
    else:
        n_rows_train = int(n_rows - test_rows)
    n_rows_train = min(max(n_rows_train, 0), n_rows)
    return df[:n_rows_train], df[n_rows_train:]


def random_train_test_split(df, test_size=0.2):
    """Split the data into train and test randomly.

    The test rows are drawn from numpy's global random state; they are told
    apart by position, so every input row lands in exactly one of the two
    parts even when row labels repeat.
    """
    if isinstance(df, np.ndarray):
        df = pd.DataFrame(df)
    df.sample  # an input that cannot be sampled fails here
    drawn = pd.Series(np.arange(df.shape[0])).sample(frac=test_size).values
    df_test = df.iloc[drawn]
    keep = np.ones(df.shape[0], dtype=bool)
    keep[drawn] = False
    return df.iloc[np.flatnonzero(keep)], df_test


def is_present(source, target):
    """Check whether target is in source or not."""
    if not isinstance(target, (str, list, np.ndarray)) or not isinstance(source, (list, np.ndarray)):
        raise Exception(
            "Comparison of source type {} with target type {} is not supported.".format(type(source), type(target)))
    if isinstance(target, str) and target not in source:
        return False
    missing = np.setdiff1d(target, source)
    return len(missing) == 0


def load_seasonal_trend():
    """A weekly demonstration series of 100 rows: linear trend, a season of 7 steps and one outlier."""
    first = pd.Timestamp("2017-05-07")
    rows = []
    for i in range(100):
        day = (first + pd.Timedelta(days=7 * i)).strftime("%Y-%m-%d")
        # 0.2 * i + (i mod 7) as the double nearest to its one-decimal value.
        value = 13.0 if i == 30 else (2 * i + 10 * (i % 7)) / 10
        rows.append((day, value))
    df = pd.DataFrame(rows, columns=["Time", "Value"])
    df["Time"] = pd.to_datetime(df["Time"])
    return df
