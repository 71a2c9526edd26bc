"""Series and confusion-matrix plots, read back from the figures (Agg)."""

import matplotlib

matplotlib.use("Agg")

import matplotlib.colors as mcolors  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402

from divevi_ro_zera.deps.drelm.utils.visualization import plot_confusion_matrix, plot_ts_train_test  # noqa: E402


@pytest.fixture(autouse=True)
def close_figures():
    plt.close("all")
    yield
    plt.close("all")


def lines_of(ax):
    return [(list(line.get_xdata()), list(line.get_ydata()), mcolors.to_hex(line.get_color()))
            for line in ax.get_lines()]


BLACK, RED, ORANGE = "#000000", "#ff0000", "#ffa500"


def test_train_only():
    assert plot_ts_train_test([0, 1, 2, 3, 4], [5, 6, 7, 8, 9]) is None
    fig = plt.gcf()
    ax = plt.gca()
    assert tuple(fig.get_size_inches()) == (20, 3)
    assert lines_of(ax) == [([0, 1, 2, 3, 4], [5, 6, 7, 8, 9], BLACK)]
    assert (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) == ("Timeseries Plot", "Distribution over time",
                                                                  "Feature")
    assert list(ax.get_xticks()) == [0, 1, 2, 3, 4]


def test_all_parts_with_divider():
    train_time, test_time = [3, 1, 2, 0], [4, 5, 6, 7, 8, 9]
    plot_ts_train_test(np.array(train_time), (v for v in [1.0, 2, 3, 4]), [1.5, 2, 3, 4], test_time,
                       [5, 6, 7, 8, 9, -2], [5, 6, 7, 8, 9, 20], pred_col="green", org_col="blue",
                       divide_col="purple", title="T", ylabel="Y")
    ax = plt.gca()
    drawn = lines_of(ax)
    assert [colour for *_, colour in drawn] == ["#0000ff", "#008000", "#0000ff", "#008000", "#800080"]
    divider_x, divider_y, _ = drawn[4]
    assert divider_x == [3] * 50  # the largest train time, not the last one
    np.testing.assert_allclose(divider_y, np.linspace(20, -2))
    assert (ax.get_title(), ax.get_ylabel()) == ("T", "Y")
    assert list(ax.get_xticks()) == [3, 2, 4, 6, 8]  # positions 0, 2, 4, 6, 8 of the ten times


@pytest.mark.parametrize("y_test, y_pred_test, expected", [
    ([], [7, 8], [([0, 1], [1, 2], BLACK), ([2, 3], [7, 8], RED)]),
    ([7, 8], [], [([0, 1], [1, 2], BLACK), ([2, 3], [7, 8], BLACK)]),
])
def test_test_part_without_one_series(y_test, y_pred_test, expected):
    plot_ts_train_test([0, 1], [1, 2], test_time=[2, 3], y_test=y_test, y_pred_test=y_pred_test)
    drawn = lines_of(plt.gca())
    assert drawn[:2] == expected and drawn[2][2] == ORANGE  # the divider is drawn


def test_test_values_without_test_times_are_not_drawn():
    plot_ts_train_test([0, 1, 2, 3, 4, 5], [1, 2, 3, 4, 5, 6], y_test=[1, 2], y_pred_test=[3, 4])
    assert len(plt.gca().get_lines()) == 1
    assert list(plt.gca().get_xticks()) == [0, 1, 2, 3, 4, 5]


@pytest.mark.parametrize("n, positions", [
    (10, [0, 2, 4, 6, 8]), (12, [0, 2, 4, 6, 8, 10]), (7, [0, 1, 2, 3, 4, 5, 6]),
    (29, [0, 5, 10, 15, 20, 25]), (5, [0, 1, 2, 3, 4]),
    (4, [0, 1, 2, 3]), (1, [0]),  # fewer than five points: every point
])
def test_ticks(n, positions):
    times = [100 + 10 * i for i in range(n)]
    split = n // 2
    plot_ts_train_test(times[:split] or times, [0] * (split or n), test_time=times[split:] if split else [],
                       y_test=[1] * (n - split) if split else [])
    assert list(plt.gca().get_xticks()) == [times[p] for p in positions]


def test_empty_everything():
    plot_ts_train_test([], [])
    ax = plt.gca()
    assert list(ax.get_xticks()) == [] and ax.get_title() == "Timeseries Plot"


def test_callers_series_and_defaults_are_untouched():
    train, values = [0, 1, 2], [1, 2, 3]
    plot_ts_train_test(train, values, test_time=[3], y_test=[4])
    assert (train, values) == ([0, 1, 2], [1, 2, 3])
    assert plot_ts_train_test.__defaults__[:4] == ([], [], [], [])


def test_failures():
    with pytest.raises(TypeError):
        plot_ts_train_test(5, [1])
    assert plt.get_fignums() == []
    with pytest.raises(ValueError):
        plot_ts_train_test([0, 1], [1, 2, 3])
    assert plt.get_fignums() == [1]  # the partly drawn figure stays open


def cell_texts(ax):
    return [(text.get_position(), text.get_text(), mcolors.to_hex(text.get_color())) for text in ax.texts]


def test_confusion_matrix_panels():
    cm = np.array([[5, 0], [1, 4]])
    assert plot_confusion_matrix(cm, ["neg", "pos"], title="ignored") is None
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (10, 7)
    ax1, cbar1, ax2, cbar2 = fig.axes[0], fig.axes[2], fig.axes[1], fig.axes[3]
    assert ax1.get_title() == "Confusion matrix, without normalization"
    assert ax2.get_title() == "Normalized confusion matrix"
    white, black = "#ffffff", "#000000"
    assert cell_texts(ax1) == [((0, 0), "5", white), ((1, 0), "0", black), ((0, 1), "1", black),
                               ((1, 1), "4", white)]
    assert cell_texts(ax2) == [((0, 0), "1.00", white), ((1, 0), "0.00", black), ((0, 1), "0.20", black),
                               ((1, 1), "0.80", white)]
    for ax in (ax1, ax2):
        assert [t.get_text() for t in ax.get_xticklabels()] == ["neg", "pos"]
        assert [t.get_text() for t in ax.get_yticklabels()] == ["neg", "pos"]
        assert {t.get_rotation() for t in ax.get_xticklabels()} == {315.0}
        assert (ax.get_xlabel(), ax.get_ylabel()) == ("Predicted label", "True label")
        assert ax.images[0].get_cmap().name == "Blues"
    np.testing.assert_allclose(ax2.images[0].get_array(), [[1, 0], [0.2, 0.8]])
    assert cbar1.get_label() == "<colorbar>" and cbar2.get_label() == "<colorbar>"


def test_confusion_matrix_threshold_cmap_and_empty_rows():
    with pytest.warns(RuntimeWarning, match="invalid value"):
        plot_confusion_matrix(np.array([[2, 1], [0, 0]]), [0, 1], cmap=plt.cm.viridis)
    ax1, ax2 = plt.gcf().axes[:2]
    # 1 equals the threshold of 2 / 2: black.
    assert [text.get_text() for text in ax1.texts] == ["2", "1", "0", "0"]
    assert [mcolors.to_hex(text.get_color()) for text in ax1.texts] == ["#ffffff", "#000000", "#000000",
                                                                        "#000000"]
    # A class without samples gives NaN cells, all written in black.
    assert [text.get_text() for text in ax2.texts] == ["0.67", "0.33", "nan", "nan"]
    assert {mcolors.to_hex(text.get_color()) for text in ax2.texts} == {"#000000"}
    assert ax1.images[0].get_cmap().name == "viridis"


def test_confusion_matrix_of_non_integers_fails_at_the_first_cell():
    with pytest.raises(ValueError):
        plot_confusion_matrix(np.array([[0.5, 0.5], [0.1, 0.9]]), ["a", "b"])
    ax1 = plt.gcf().axes[0]
    assert len(ax1.texts) == 0 and len(ax1.images) == 1


def test_pngs(tmp_path):
    plot_ts_train_test(range(20), np.sin(np.arange(20)), np.sin(np.arange(20)) + 0.1, range(20, 30),
                       np.sin(np.arange(20, 30)), np.sin(np.arange(20, 30)) - 0.1)
    plt.savefig(tmp_path / "series.png")
    plot_confusion_matrix(np.array([[50, 3, 1], [4, 40, 6], [0, 2, 44]]), ["a", "b", "c"])
    plt.savefig(tmp_path / "confusion.png")
    for name in ("series.png", "confusion.png"):
        assert (tmp_path / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
