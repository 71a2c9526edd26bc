"""
Dataset providers for SRU algorithm
"""
import os
import json
import datetime

import pandas as pd
import numpy as np
import torch


_GT_EDGES = [
    ("front-end", "orders"),
    ("front-end", "payment"),
    ("front-end", "user"),
    ("front-end", "catalogue"),
    ("front-end", "carts"),
    ("orders", "orders-db"),
    ("orders", "shipping"),
    ("user", "user-db"),
    ("carts", "carts-db"),
    ("shipping", "queue-master"),
]
_TEST_COMPONENTS = 20


def _read_json_lines(path):
    with open(path, "r") as f:
        return [json.loads(line) for line in f]


def _group_rows(df, name_column):
    """timestamp -> [[service, embeddings], ...] in ascending time, rows in frame order."""
    groups = {}
    for key, group in df.groupby("timestamp"):
        groups[key] = group[[name_column, "embeddings"]].values.tolist()
    return groups


def _bound(value):
    if type(value) == tuple:  # noqa: E721 - exactly a tuple: named tuples and lists are used as given
        year, month, day, hour, minute = value
        return datetime.datetime.combine(datetime.date(year, month, day), datetime.time(hour, minute))
    return value


def _frame_to_tensor(frame):
    values = np.transpose(frame.to_numpy()[:, 1:])
    return torch.from_numpy(np.array(values, dtype=np.float32)).float()


class SockShopDataset(object):
    """Reader of the microservice web-shop data set: per-service training logs of embedding vectors,
    a combined test log, an error table and the fixed service graph as ground truth."""

    def __init__(self, root_dir):
        train_dir = os.path.join(root_dir, "training_cv")
        train_fpath_list = []
        for entry in os.listdir(train_dir):
            if ".DS_Store" in entry:
                continue
            train_fpath_list.append(os.path.join(train_dir, entry, "logs.json"))
        services = []
        train_df_dict = {}
        for path in train_fpath_list:
            service = os.path.basename(os.path.dirname(path))
            train_df_dict[service] = pd.DataFrame.from_records(_read_json_lines(path))
            services.append(service)
        self.train_fpath_list = train_fpath_list
        self.services = services
        self.train_df_dict = train_df_dict
        self.test_fpath = os.path.join(root_dir, "test", "sockshop-combined-windowed-logs.json")
        self.error_fpath = os.path.join(root_dir, "test", "sock_shop_abnormal_error_logs.csv")
        self.num_features = None
        self.nodename_feature_list = None
        self.nodename_list = None
        self.feature_list = None
        self.train_df = None
        self.test_df = None
        self.error_df = None

    def create_error_dataframe(self):
        """The error table sorted by "_ts" (a deep copy is kept as ``error_df``)."""
        df = pd.read_csv(self.error_fpath)
        df = df.sort_values(by=["_ts"])
        df[["_ts", "_app"]]
        if not pd.api.types.is_numeric_dtype(df["_ts"]):
            raise TypeError("the error table's _ts column must be numeric, not %s" % df["_ts"].dtype)
        self.error_df = df.copy(deep=True)
        return df

    def create_test_dataframe(self):
        """The test records ("timestamp", "instance_id", "embeddings") sorted by time, without
        "rabbitmq" (a deep copy is kept as ``test_df``)."""
        df = pd.DataFrame.from_records(_read_json_lines(self.test_fpath))
        df = df.sort_values(by=["timestamp"])
        df = df[["timestamp", "instance_id", "embeddings"]]
        df = df.loc[df["instance_id"] != "rabbitmq"]
        self.test_df = df.copy(deep=True)
        return df

    def create_train_dataframe(self, start_date, end_date):
        """One row per distinct timestamp in (start_date, end_date], one column per service (sorted)
        and embedding component: "<service>_feature-<k>"; 0.0 where a service logged nothing."""
        start_date = _bound(start_date)
        end_date = _bound(end_date)
        num_features = len(self.train_df_dict[self.services[0]]["embeddings"][0])
        frames = []
        for service in self.services:
            df = self.train_df_dict[service].copy(deep=True)
            df["date"] = pd.to_datetime(df["timestamp"] / 1000.0, unit="s")
            frames.append(df.loc[(df["date"] > start_date) & (df["date"] <= end_date)])
        merged = pd.concat(frames).sort_values(by=["timestamp"])
        groups = _group_rows(merged, "app")
        feature_names = ["feature-{}".format(k) for k in range(1, num_features + 1)]
        columns = {"timestamp": [0] * len(groups)}
        for service in sorted(self.services):
            for feature in feature_names:
                columns["{}_{}".format(service, feature)] = [0.0] * len(groups)
        for c, (key, rows) in enumerate(groups.items()):
            columns["timestamp"][c] = str(key)
            for name, embedding in rows:
                for k in range(1, num_features + 1):
                    columns["{}_{}".format(name, feature_names[k - 1])][c] = embedding[k - 1]
        frame = pd.DataFrame(columns)
        nodename_feature_list = list(frame.columns[1:])
        nodename_list = sorted(set(name.split("_")[0] for name in nodename_feature_list))
        feature_list = [name.split("_")[1] for name in nodename_feature_list[:num_features]]
        self.num_features = num_features
        self.nodename_feature_list = nodename_feature_list
        self.nodename_list = nodename_list
        self.feature_list = feature_list
        self.train_df = frame.copy(deep=True)
        return frame

    def generate_test_data(self):
        """(float32 tensor (services * 20, T), services logging at each test step, test timestamps)."""
        if self.test_df is None:
            print("Run create_test_dataframe() first...")
            return None
        groups = _group_rows(self.test_df, "instance_id")
        columns = {"timestamp": [0] * len(groups)}
        concurrent_lists = []
        timestamp_list = []
        feature_names = ["feature-{}".format(k) for k in range(1, _TEST_COMPONENTS + 1)]
        for name in self.nodename_list:
            for feature in feature_names:
                columns["{}_{}".format(name, feature)] = [0.0] * len(groups)
        for c, (key, rows) in enumerate(groups.items()):
            timestamp_list.append(str(key))
            columns["timestamp"][c] = str(key)
            step = []
            for name, embedding in rows:
                step.append(name)
                for k in range(1, _TEST_COMPONENTS + 1):
                    columns["{}_{}".format(name, feature_names[k - 1])][c] = embedding[k - 1]
            concurrent_lists.append(step)
        return _frame_to_tensor(pd.DataFrame(columns)), concurrent_lists, timestamp_list

    def generate_train_data(self):
        """The training frame as a float32 tensor (services * components, timestamps)."""
        if self.train_df is None:
            print("Run create_train_dataframe() first...")
            return None
        return _frame_to_tensor(self.train_df)

    def compute_gt_graph(self):
        """
        returns ground truth causal graph for sockshop dataset
        (rows cause columns, in the order of nodename_list)
        in the form of a binary numpy matrix
        """
        if self.nodename_list is None:
            print("Run create_train_dataframe() first...")
            return None
        n = len(self.nodename_list)
        graph = np.zeros((n, n))
        for source, target in _GT_EDGES:
            graph[self.nodename_list.index(source), self.nodename_list.index(target)] = 1
        return graph
