"""Adapter templates, overlapping windowing with its drop filters, and the PCA embedder."""
import io

import numpy as np
import pandas as pd
import pytest
from sklearn.decomposition import PCA
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.deps import fennex
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms import taeraex
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.taeraex import (
    InputAdapterRawToEncoded, embedder, staticPCAEmbedder, timeEquidistantToWindowed as Windowed)

X7 = np.arange(1, 8)


def test_templates():
    class Encoder(InputAdapterRawToEncoded):
        def __init__(self, *a, **k):
            assert super().__init__(*a, **k) is None

        fit = encode = save = load = lambda self: None

    enc = Encoder(1, 2, key=3)
    assert vars(enc) == {}
    with pytest.raises(NotImplementedError) as info:
        InputAdapterRawToEncoded.encode(enc)
    assert info.value.args == ()

    class Half(embedder):
        fit = transform = lambda self: None

    for cls in (InputAdapterRawToEncoded, embedder, Half):
        with pytest.raises(TypeError):
            cls()


def test_windowing_configuration():
    w = Windowed(3)
    assert (w.wstep, w.padding_mode, w.verbose, w.verbose_prefix) == (1, "nopadding", True, "timeEquidistantToWindowed")
    assert not hasattr(w, "step")
    assert Windowed.PADDING_MODE_TAILPADDING == "tailnopadding" and Windowed.PADDING_INDEX_MARKER == -1
    assert taeraex.PADDING_INDEX_MARKER == -1
    with pytest.raises(AttributeError):
        w.getOriginalIndexes()

    class Sub(Windowed):
        pass

    assert Sub(2).verbose_prefix == "Sub"


@pytest.mark.parametrize("step, mode, rows", [
    (1, "nopadding", [[0, 1, 2], [1, 2, 3], [2, 3, 4], [3, 4, 5], [4, 5, 6]]),
    (1, "headpadding", [[-1, -1, 0], [-1, 0, 1], [0, 1, 2], [1, 2, 3], [2, 3, 4], [3, 4, 5], [4, 5, 6]]),
    (1, "tailnopadding", [[0, 1, 2], [1, 2, 3], [2, 3, 4], [3, 4, 5], [4, 5, 6], [5, 6, -1], [6, -1, -1]]),
    (2, "nopadding", [[0, 1, 2], [2, 3, 4], [4, 5, 6]]),
    (2, "tailnopadding", [[0, 1, 2], [2, 3, 4], [4, 5, 6], [6, -1, -1]]),
    (2, "headpadding", [[-1, -1, 0], [0, 1, 2], [2, 3, 4], [4, 5, 6]]),
    (3, "nopadding", [[0, 1, 2], [3, 4, 5]]),
    (1, "tailpadding", [[0, 1, 2], [1, 2, 3], [2, 3, 4], [3, 4, 5], [4, 5, 6]]),
])
def test_windows_and_indexes(step, mode, rows):
    w = Windowed(3, step=step, padding_mode=mode, verbose=False)
    d = w.fit(X7)
    idx = w.getOriginalIndexes()
    assert idx.tolist() == rows and w.getOriginalIndexes() is idx
    expected = np.where(np.array(rows) >= 0, X7[np.maximum(rows, 0)], 0.0)
    np.testing.assert_array_equal(d, expected)
    assert d.dtype == (np.float64 if (np.array(rows) < 0).any() else X7.dtype)
    # The same windows as numpy's sliding windows of the padded sequence.
    pad = [np.nan] * 2
    seq = np.array((pad if mode == "headpadding" else []) + list(X7) + (pad if mode == "tailnopadding" else []))
    ref = np.lib.stride_tricks.sliding_window_view(seq, 3)[::step]
    np.testing.assert_array_equal(np.where(np.isnan(ref), 0.0, ref), d)
    d[0, 0] = 99
    assert X7[0] == 1 and idx[0, 0] in (0, -1)


def test_window_length_one_and_short_inputs():
    for mode in ("nopadding", "headpadding", "tailnopadding"):
        w = Windowed(1, padding_mode=mode)
        w.fit(X7)
        assert w.getOriginalIndexes().tolist() == [[i] for i in range(7)]
    w = Windowed(9)
    d = w.fit(X7)
    assert d.shape == (0, 9) and w.getOriginalIndexes().shape == (0, 9)
    with pytest.raises(ValueError):
        Windowed(3, step=0).fit(X7)
    with pytest.raises(AssertionError):
        Windowed(3).fit(list(X7))


def test_vector_samples_and_engine_series():
    x = np.arange(20.0).reshape(10, 2)
    w = Windowed(4, step=3, padding_mode="headpadding")
    d = w.fit(x, zeroobj=[-1.0, -2.0])
    assert d.shape == (4, 4, 2)
    np.testing.assert_array_equal(d[0, :3], [[-1.0, -2.0]] * 3)
    series = fennex.time_series(pd.DataFrame({"t": range(5), "v": np.arange(5.0)}), ts_column="t", value_column="v")
    assert Windowed(2).fit(series).shape == (4, 2, 1)
    with pytest.raises(AssertionError):
        Windowed(3, padding_mode="tailnopadding").fit(x, zeroobj=np.zeros(3))
    with pytest.raises(AssertionError):
        Windowed(3, padding_mode="tailnopadding").fit(x, zeroobj=0.0)
    with pytest.raises(ValueError):
        Windowed(3, padding_mode="tailnopadding").fit(np.zeros((5, 2, 2)))
    assert Windowed(3).fit(np.zeros((5, 2, 2))).shape == (3, 3, 2, 2)


def test_drop_options(capsys):
    x = np.array([[1, 1], [0, 0], [0, 0], [0, 0], [2, 0], [0, 5], [3, 3]], dtype=float)
    w = Windowed(2)
    d = w.fit(x, dropz=True)
    out = capsys.readouterr().out
    assert out == "timeEquidistantToWindowed (INFO): Dropped 2 (33.3%) windows due to all-pad.\n"
    assert w.getOriginalIndexes().tolist() == [[0, 1], [3, 4], [4, 5], [5, 6]]
    np.testing.assert_array_equal(d, x[w.getOriginalIndexes()])
    # A first component equal to the padding's counts as a pad, whatever follows.
    w = Windowed(2, padding_mode="tailnopadding", verbose=False)
    w.fit(x, drop_non_tail=True)
    assert w.getOriginalIndexes().tolist() == [[3, 4], [5, 6]]
    w = Windowed(3, padding_mode="headpadding", verbose=False)
    w.fit(np.arange(1.0, 8.0).reshape(-1, 1), drop_non_head=True)
    assert w.getOriginalIndexes()[0].tolist() == [0, 1, 2] and len(w.getOriginalIndexes()) == 5
    with pytest.raises(AssertionError):
        Windowed(2).fit(X7.astype(float), dropz=True)


def test_drop_filters_directly(capsys):
    w = Windowed(3)
    d = np.ones((7, 3, 2))
    d[[2, 5]] = 0.0
    new_d, keep = w._drop_full_pad_windows(d, np.zeros(2))
    assert keep == [0, 1, 3, 4, 6] and new_d.shape == (5, 3, 2)
    assert capsys.readouterr().out == "timeEquidistantToWindowed (INFO): Dropped 2 (28.6%) windows due to all-pad.\n"
    same, keep = w._drop_full_pad_windows(np.ones((2, 3, 2)), [0, 0])
    assert keep == [0, 1] and same.shape == (2, 3, 2)
    assert "Dropped 0 (0.0%)" in capsys.readouterr().out
    none, keep = w._drop_full_pad_windows(np.zeros((2, 3, 2)), [0, 0])
    assert none.shape[0] == 0 and keep == [] and "Dropped 2 (100.0%)" in capsys.readouterr().out
    ones = np.ones((2, 3, 2))
    assert w._drop_nth_zero_windows_index_based(ones, 0, [0, 0])[0] is ones
    pads = np.array([[[0, 5]] * 3, [[5, 0]] * 3])
    assert list(w._drop_nth_zero_windows_index_based(pads, -1, [0, 0])[1]) == [1]
    for n in (3, -3):
        with pytest.raises(AssertionError):
            w._drop_nth_zero_windows_index_based(pads, n, [0, 0])
    idx = np.array([[-1, -1, -1], [-1, 0, 1], [0, 1, 2]])
    assert w._drop_all_zero_windows(idx).tolist() == [[-1, 0, 1], [0, 1, 2]]
    clean = np.array([[0, 1]])
    assert w._drop_all_zero_windows(clean) is clean
    with pytest.raises(AssertionError):
        w._drop_all_zero_windows([[0]])
    empty, keep = w._drop_nth_zero_windows_index_based(np.zeros((0, 3, 2)), 0, [0, 0])
    assert len(keep) == 0


def test_gather_by_index():
    w = Windowed(2)
    idx = np.array([[0, -1], [2, 1]])
    out = w._grep_data_by_index(np.array([10, 20, 30]), idx)
    assert out.tolist() == [[10.0, 0.0], [30.0, 20.0]] and idx.tolist() == [[0, -1], [2, 1]]
    assert w._grep_data_by_index(np.array([10, 20, 30]), np.array([[0, 1]])).dtype.kind == "i"


def test_pca_embedder_matches_scaler_and_pca(capsys):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(10, 5, 8)) @ rng.normal(size=(8, 8))
    e = staticPCAEmbedder(8, 3)
    Y = e.fit(X)
    assert capsys.readouterr().out == "staticPCAEmbedder (INFO): Generating standardization object.\n"
    assert Y.shape == (10, 5, 3)
    flat = X.reshape(-1, 8)
    ref = PCA(n_components=3).fit_transform(StandardScaler().fit_transform(flat)).reshape(10, 5, 3)
    np.testing.assert_allclose(Y, ref, atol=1e-10)
    np.testing.assert_allclose(e.transform(X[:2]), ref[:2], atol=1e-10)
    assert capsys.readouterr().out == ""
    plain = staticPCAEmbedder(8, 3, standardize=False)
    np.testing.assert_allclose(plain.fit(flat.tolist()), PCA(n_components=3).fit_transform(flat), atol=1e-10)
    assert plain.stdscaler is None and capsys.readouterr().out == ""


def test_pca_embedder_save_and_load(tmp_path):
    rng = np.random.default_rng(1)
    X = rng.normal(size=(40, 6))
    e = staticPCAEmbedder(6, 2, verbose=False)
    with pytest.raises(RuntimeError, match=r"^staticPCAEmbedder \(ERROR\): Need to call fit\(\) before save\(\)$"):
        e.save(str(tmp_path / "p.pkl"))
    e.fit(X)
    e.save(str(tmp_path / "p.pkl"))
    other = staticPCAEmbedder(3, 1, standardize=False, verbose=False)
    other.load(str(tmp_path / "p.pkl"))
    assert (other.proj_dim, other.orig_dim) == (2, 6) and other.stdscaler is not None
    np.testing.assert_allclose(other.transform(X), e.transform(X), atol=1e-12)
    buf = io.BytesIO()
    e.save(buf)
    buf.seek(0)
    by_handle = staticPCAEmbedder(6, 2, verbose=False)
    by_handle.load(buf)
    np.testing.assert_allclose(by_handle.transform(X), e.transform(X), atol=1e-12)
    for call in (e.save, e.load):
        with pytest.raises(ValueError, match=r"^staticPCAEmbedder \(ERROR\): unsupported handle type <class 'int'>$"):
            call(5)
        with pytest.raises(ValueError):
            call(tmp_path)


def test_pca_embedder_refusals():
    e = staticPCAEmbedder(3, 2, verbose=False)
    with pytest.raises(AssertionError):
        e.transform(np.zeros((4, 3)))
    for bad in (np.zeros(3), (1, 2), pd.DataFrame(np.zeros((3, 3)))):
        with pytest.raises(AssertionError):
            e.fit(bad)
    with pytest.raises(ValueError):
        e.fit(np.zeros((1, 3)))

    class Mine(staticPCAEmbedder):
        pass

    with pytest.raises(RuntimeError, match="^Mine "):
        Mine(3, 2).save(io.BytesIO())
