"""The microservice web-shop data set, read from a small directory written by the tests."""
import datetime
import json

import numpy as np
import pytest
import torch

from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.datasets import SockShopDataset

SERVICES = ["carts", "carts-db", "catalogue", "front-end", "orders", "orders-db", "payment", "queue-master",
            "shipping", "user", "user-db"]
T0 = 1_600_000_000_000  # ms


def emb(seed, k=20):
    return [float(seed * 100 + j) for j in range(k)]


def write_lines(path, records):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("".join(json.dumps(r) + "\n" for r in records))


def make_root(tmp_path, services=SERVICES, k=20, test=True):
    root = tmp_path / "shop"
    for s_i, s in enumerate(services):
        recs = [{"timestamp": T0 + 1000 * t, "app": s, "embeddings": emb(s_i + t, k), "extra": "x"}
                for t in range(3) if (s_i + t) % 4 != 3]
        write_lines(root / "training_cv" / s / "logs.json", recs)
    if test:
        recs = [{"timestamp": T0 + 5000, "instance_id": "orders", "embeddings": emb(1), "level": "i"},
                {"timestamp": T0 + 3000, "instance_id": "rabbitmq", "embeddings": emb(2), "level": "i"},
                {"timestamp": T0 + 3000, "instance_id": "carts", "embeddings": emb(3), "level": "i"},
                {"timestamp": T0 + 5000, "instance_id": "orders", "embeddings": emb(4), "level": "i"}]
        write_lines(root / "test" / "sockshop-combined-windowed-logs.json", recs)
        (root / "test" / "sock_shop_abnormal_error_logs.csv").write_text("_ts,_app,msg\n30,carts,b\n10,orders,a\n")
    return root


def test_construction_skips_ds_store_entries(tmp_path):
    root = make_root(tmp_path, services=["a", "b"], test=False)
    (root / "training_cv" / ".DS_Store").write_text("")
    (root / "training_cv" / "x.DS_Store.bak").write_text("")
    write_lines(root / "training_cv" / "c" / "logs.json", [])
    ds = SockShopDataset(str(root))
    assert sorted(ds.services) == ["a", "b", "c"]
    assert [p.split("/")[-2] for p in ds.train_fpath_list] == ds.services
    assert ds.train_df_dict["c"].shape == (0, 0)
    assert ds.train_df_dict["a"].columns.tolist() == ["timestamp", "app", "embeddings", "extra"]
    for attr in ("num_features", "nodename_feature_list", "nodename_list", "feature_list", "train_df", "test_df",
                 "error_df"):
        assert getattr(ds, attr) is None
    with pytest.raises(FileNotFoundError):
        ds.create_test_dataframe()
    assert ds.test_df is None
    with pytest.raises(FileNotFoundError):
        SockShopDataset(str(tmp_path / "missing"))


def test_test_and_error_frames(tmp_path, capsys):
    ds = SockShopDataset(str(make_root(tmp_path)))
    test = ds.create_test_dataframe()
    assert test.columns.tolist() == ["timestamp", "instance_id", "embeddings"]
    assert "rabbitmq" not in set(test["instance_id"])
    assert list(test["timestamp"]) == [T0 + 3000, T0 + 5000, T0 + 5000]
    assert list(test.index) == [2, 0, 3]
    test.iloc[0, 1] = "changed"
    assert ds.test_df.iloc[0, 1] == "carts"
    err = ds.create_error_dataframe()
    assert list(err["_ts"]) == [10, 30] and list(err.index) == [1, 0]
    err.iloc[0, 1] = "changed"
    assert ds.error_df.iloc[0, 1] == "orders"
    assert ds.generate_train_data() is None
    assert capsys.readouterr().out == "Run create_train_dataframe() first...\n"


def test_train_frame_tensors_and_graph(tmp_path, capsys):
    ds = SockShopDataset(str(make_root(tmp_path)))
    assert ds.compute_gt_graph() is None
    assert capsys.readouterr().out == "Run create_train_dataframe() first...\n"
    assert ds.generate_test_data() is None
    assert capsys.readouterr().out == "Run create_test_dataframe() first...\n"

    start = datetime.datetime.utcfromtimestamp(T0 / 1000)
    end = start + datetime.timedelta(minutes=1)
    frame = ds.create_train_dataframe(start - datetime.timedelta(seconds=1), end)
    assert frame.shape == (3, 221)
    assert frame.columns[1] == "carts_feature-1" and frame.columns[21] == "carts-db_feature-1"
    assert frame.columns[61] == "front-end_feature-1"
    assert list(frame["timestamp"]) == [str(T0), str(T0 + 1000), str(T0 + 2000)]
    assert ds.nodename_list == sorted(SERVICES) and ds.num_features == 20
    assert ds.feature_list == ["feature-%d" % k for k in range(1, 21)]
    # Service 3 (front-end) logs at t = 0 and 1 but not at 2 ((3 + 0) % 4 == 3: not at t = 0 either).
    fe = SERVICES.index("front-end")
    assert frame.loc[0, "front-end_feature-1"] == 0.0
    assert frame.loc[1, "front-end_feature-2"] == emb(fe + 1)[1]

    train = ds.generate_train_data()
    assert train.dtype == torch.float32 and tuple(train.shape) == (220, 3)
    np.testing.assert_array_equal(train.numpy(), frame.iloc[:, 1:].to_numpy(dtype=np.float32).T)
    frame.iloc[0, 1] = 99.0
    assert ds.generate_train_data()[0, 0] != 99.0

    ds.create_test_dataframe()
    tensor, concurrent, stamps = ds.generate_test_data()
    assert tuple(tensor.shape) == (220, 2) and tensor.dtype == torch.float32
    assert concurrent == [["carts"], ["orders", "orders"]] and stamps == [str(T0 + 3000), str(T0 + 5000)]
    orders = sorted(SERVICES).index("orders")
    assert tensor[orders * 20 + 1, 1].item() == emb(4)[1]  # the later record of one service wins

    graph = ds.compute_gt_graph()
    assert graph.shape == (11, 11) and graph.dtype == np.float64 and graph.sum() == 10
    rows = dict(zip(ds.nodename_list, graph.sum(axis=1)))
    assert rows["front-end"] == 5 and rows["orders"] == 2 and rows["user"] == rows["carts"] == rows["shipping"] == 1
    cols = dict(zip(ds.nodename_list, graph.sum(axis=0)))
    assert cols.pop("front-end") == 0 and set(cols.values()) == {1.0}
    ds.nodename_list = ds.nodename_list + ["rabbitmq"]
    assert ds.compute_gt_graph().shape == (12, 12)
    ds.nodename_list = [s for s in SERVICES if s != "queue-master"]
    with pytest.raises(ValueError):
        ds.compute_gt_graph()


def test_window_bounds_and_short_embeddings(tmp_path):
    ds = SockShopDataset(str(make_root(tmp_path, services=["a", "b"], k=10)))
    start = datetime.datetime.utcfromtimestamp(T0 / 1000)
    as_tuple = (start.year, start.month, start.day, start.hour, start.minute)
    exact = datetime.datetime(*as_tuple)
    t_off = int((start - exact).total_seconds() * 1000)
    by_tuple = ds.create_train_dataframe(as_tuple, (2100, 1, 1, 0, 0))
    by_datetime = ds.create_train_dataframe(exact, datetime.datetime(2100, 1, 1))
    assert by_tuple.equals(by_datetime)
    assert by_tuple.shape[1] == 1 + 2 * 10
    # A record exactly at the start bound is left out, one exactly at the end bound is taken in.
    if t_off == 0:
        assert str(T0) not in list(by_tuple["timestamp"])
    end_only = ds.create_train_dataframe(datetime.datetime.utcfromtimestamp(T0 / 1000),
                                         datetime.datetime.utcfromtimestamp((T0 + 1000) / 1000))
    assert list(end_only["timestamp"]) == [str(T0 + 1000)]
    with pytest.raises(ValueError):
        ds.create_train_dataframe((2020, 1, 1), exact)
