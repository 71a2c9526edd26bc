"""Plots of a series split into train and test parts with their predictions,
and of confusion matrices. Both draw on a new pyplot figure and leave it
open."""

import itertools

import numpy as np


def plot_ts_train_test(train_time, y_train, y_pred_train=[], test_time=[], y_test=[],
                       y_pred_test=[], pred_col="red", org_col="black", divide_col="orange",
                       title="Timeseries Plot", ylabel="Feature"):
    """Draw the observed and predicted values of the train and test parts,
    with a divider at the largest train time when there is a test part."""
    import matplotlib.pyplot as plt

    train_time = list(train_time)
    y_train = list(y_train)
    y_pred_train = list(y_pred_train)
    test_time = list(test_time)
    y_test = list(y_test)
    y_pred_test = list(y_pred_test)

    plt.figure(figsize=(20, 3))
    plt.plot(train_time, y_train, c=org_col)
    if y_pred_train:
        plt.plot(train_time, y_pred_train, c=pred_col)
    if test_time and y_test:
        plt.plot(test_time, y_test, c=org_col)
    if test_time and y_pred_test:
        plt.plot(test_time, y_pred_test, c=pred_col)
    if test_time:
        all_points = y_train + y_pred_train + y_test + y_pred_test
        max_val = max(all_points)
        min_val = min(all_points)
        plot_height = list(np.linspace(max_val, min_val).ravel())
        train_partition_array = [max(train_time)] * len(plot_height)
        plt.plot(train_partition_array, plot_height, c=divide_col)
    plt.title(title)
    plt.xlabel("Distribution over time")
    plt.ylabel(ylabel)
    times = train_time + test_time
    # A fifth of the points apart, and never less than one point.
    step = max(int(len(times) / 5), 1)
    plt.xticks([times[position] for position in range(0, len(times), step)])


def _confusion_panel(plt, ax, cm, values, classes, cmap, title, fmt):
    img = ax.imshow(values, interpolation="nearest", cmap=cmap)
    ax.set_title(title)
    plt.colorbar(img, ax=ax, fraction=0.046, pad=0.04)
    tick_marks = np.arange(len(classes))
    ax.set_xticks(tick_marks)
    ax.set_xticklabels(classes)
    ax.set_yticks(tick_marks)
    ax.set_yticklabels(classes)
    plt.setp(ax.get_xticklabels(), rotation=-45)
    thresh = values.max() / 2.0
    for i, j in itertools.product(range(cm.shape[0]), range(cm.shape[1])):
        ax.text(j, i, format(values[i, j], fmt), horizontalalignment="center",
                color="white" if values[i, j] > thresh else "black")
    ax.set_ylabel("True label")
    ax.set_xlabel("Predicted label")


def plot_confusion_matrix(cm, classes, title="Confusion matrix", cmap=None):
    """Draw ``cm`` as counts (left) and normalised by row (right); ``title``
    is accepted and not used."""
    import matplotlib.pyplot as plt

    if not cmap:
        cmap = plt.cm.Blues
    cm_norm = cm.astype("float") / cm.sum(axis=1)[:, np.newaxis]
    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(10, 7))
    _confusion_panel(plt, ax1, cm, cm, classes, cmap, "Confusion matrix, without normalization", "d")
    _confusion_panel(plt, ax2, cm, cm_norm, classes, cmap, "Normalized confusion matrix", ".2f")
    plt.tight_layout()
