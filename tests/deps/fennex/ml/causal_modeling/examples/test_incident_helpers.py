"""Alert filtering, time keys, partitioning and the helper module of the incident example."""
import os
import subprocess
import sys
import types

import numpy as np
import pytest

from divevi_ro_zera.deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline import noskum

PKG = "divevi_ro_zera.deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline"

ALERTS = [
    {"host": "web-1", "sev": "critical", "tags": ["db", "disk"]},
    {"host": "web-2", "sev": "minor", "tags": ["net"]},
    {"host": "db-1", "sev": "critical", "tags": ["disk"]},
    {"host": "web-3", "sev": "critical", "tags": ["diskio"]},
]


class TestFilterAlerts:
    def test_none_gives_a_deep_copy_and_prints_nothing(self, capsys):
        out = noskum.filter_alerts(ALERTS, None)
        assert out == ALERTS and all(a is not b for a, b in zip(out, ALERTS))
        out[0]["tags"].append("x")
        assert ALERTS[0]["tags"] == ["db", "disk"]
        assert capsys.readouterr().out == ""

    def test_substring_and_membership_constraints(self, capsys):
        out = noskum.filter_alerts(ALERTS, {"host": "web", "tags": "disk"}, verbose=False)
        # "diskio" holds "disk" as text but is no element equal to it.
        assert out == [ALERTS[0]] and out[0] is ALERTS[0]
        noskum.filter_alerts(ALERTS, {"host": "web", "sev": "crit"})
        lines = capsys.readouterr().out.splitlines()
        assert lines[:2] == ["INFO: Filtered alerts using constraints={'host': 'web', 'sev': 'crit'}",
                             " --> got 2 out of 4"]

    def test_value_spread_lines(self, capsys):
        alerts = [{"sev": s} for s in ["minor", "major", "major", "minor", "crit", "major"]]
        noskum.filter_alerts(alerts, {"sev": ""})
        lines = capsys.readouterr().out.splitlines()
        assert lines[2] == "INFO: --> after filtering the field sev has unique values major, minor, crit. Check if that is ok."

    def test_empty_mapping_keeps_everything(self, capsys):
        out = noskum.filter_alerts(ALERTS, {})
        assert all(a is b for a, b in zip(out, ALERTS)) and len(out) == 4
        assert capsys.readouterr().out == "INFO: Filtered alerts using constraints={}\n --> got 4 out of 4\n"

    def test_nothing_kept(self, capsys):
        assert noskum.filter_alerts(ALERTS, {"host": "zzz"}) == []
        assert capsys.readouterr().out.splitlines()[2].endswith(" has unique values . Check if that is ok.")

    def test_thousand_values_at_most(self, capsys):
        alerts = [{"id": str(i)} for i in range(1500)]
        noskum.filter_alerts(alerts, {"id": ""})
        listed = capsys.readouterr().out.splitlines()[2].split(" has unique values ")[1]
        assert len(listed.split(", ")) == 1000

    @pytest.mark.parametrize("alerts, constraints, error", [
        ([{"a": "x", "b": "y"}, {"a": "q"}], {"a": "x", "b": "y"}, KeyError),   # every constraint is tested
        ([{"a": 5}], {"a": "5"}, TypeError),
    ])
    def test_errors(self, alerts, constraints, error, capsys):
        with pytest.raises(error):
            noskum.filter_alerts(alerts, constraints)
        assert capsys.readouterr().out == ""

    def test_list_field_in_the_spread_fails_only_when_verbose(self):
        assert noskum.filter_alerts(ALERTS, {"tags": "disk"}, verbose=False) == [ALERTS[0], ALERTS[2]]
        with pytest.raises(TypeError):
            noskum.filter_alerts(ALERTS, {"tags": "disk"})


def _key_in_zone(tz, text, fmt="%Y-%m-%dT%H:%M:%SZ"):
    code = (f"import types; from {PKG} import noskum as n;"
            f"n.args = types.SimpleNamespace(timefield='t', timeparsestr={fmt!r});"
            f"print(repr(n.sort_key_v1({{'t': {text!r}}})))")
    env = dict(os.environ, TZ=tz)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          check=True).stdout.strip()


class TestTimeKeys:
    @pytest.mark.parametrize("tz, expected", [("UTC", "86400.0"), ("EST5", "104400.0")])
    def test_parsed_key_reads_local_time(self, tz, expected):
        assert _key_in_zone(tz, "1970-01-02T00:00:00Z") == expected

    def test_parsed_offset_is_applied(self):
        assert _key_in_zone("EST5", "1970-01-02T01:00:00+0100", "%Y-%m-%dT%H:%M:%S%z") == "86400.0"

    def test_epoch_keys_return_the_stored_value(self, monkeypatch):
        monkeypatch.setattr(noskum, "args", types.SimpleNamespace(timefield="when", timeparsestr=""),
                            raising=False)
        alert = {"when": {"epoch_time": 1234}}
        for key in (noskum.sort_key_v2, noskum.sort_key_v3, noskum.sort_key_v4):
            value = key(alert)
            assert value == 1234 and type(value) is int
        with pytest.raises(KeyError):
            noskum.sort_key_v2({"when": {}})

    def test_parsed_key_errors(self, monkeypatch):
        monkeypatch.setattr(noskum, "args", types.SimpleNamespace(timefield="t", timeparsestr="%Y"),
                            raising=False)
        with pytest.raises(ValueError):
            noskum.sort_key_v1({"t": "1970-01"})
        with pytest.raises(KeyError):
            noskum.sort_key_v1({})


class TestPartition:
    @pytest.mark.parametrize("n, rd, rt, train, dev, test", [
        (1005, 0.1, 0.1, range(0, 805), range(805, 905), range(905, 1005)),
        (100, 0.29, 0.1, range(0, 62), range(62, 90), range(90, 100)),
        (10, 0.5, 0.5, range(0, 0), range(0, 5), range(5, 10)),
        (100, 0.005, 0.1, [], range(90, 90), range(90, 100)),
        (10, 0.3, 0.0, range(0, 7), range(7, 10), range(10, 10)),
    ])
    def test_blocks(self, n, rd, rt, train, dev, test, capsys):
        F = np.arange(n * 3, dtype=float).reshape(n, 3)
        D = noskum.partition_features(F, rd, rt)
        assert list(D) == ["X_train", "Y_train", "X_dev", "Y_dev", "X_test", "Y_test",
                           "trainset_simid", "devset_simid", "testset_simid"]
        assert (D["trainset_simid"], D["devset_simid"], D["testset_simid"]) == (train, dev, test)
        for part, idx in (("train", train), ("dev", dev), ("test", test)):
            np.testing.assert_array_equal(D["X_" + part], F[list(idx)])
            np.testing.assert_array_equal(D["Y_" + part], F[list(idx)])
            assert D["X_" + part].shape == (len(idx), 3)
        assert capsys.readouterr().out == (f"INFO: Partitions: |train| = {len(train)}, |dev| = {len(dev)}, "
                                           f"|test| = {len(test)} samples.\n")

    def test_copies_are_separate(self):
        F = np.ones((20, 2))
        D = noskum.partition_features(F, 0.1, 0.1, verbose=False)
        D["X_train"][0, 0] = 7
        assert D["Y_train"][0, 0] == 1 and F[0, 0] == 1

    def test_fractions_too_large(self, capsys):
        with pytest.raises(AssertionError):
            noskum.partition_features(np.zeros(10), 0.6, 0.6)
        assert capsys.readouterr().out == ""


class TestHelpers:
    @pytest.fixture(scope="class")
    def tasvou(self):
        import matplotlib
        matplotlib.use("Agg")
        from divevi_ro_zera.deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline import tasvou
        return tasvou

    def test_constants(self, tasvou):
        names = [n for n in vars(tasvou) if n.isupper()]
        assert len(names) == 33 and names[0] == "TRAINSET_X_KEY" and names[-1] == "ZEROPAD_TOKEN"
        assert tasvou.ZEROPAD_TOKEN == -1 and tasvou.METASET_JID == "metaset_jrnlid"

    DESCR = [("discrete", 10), ("vector", 300), ("discrete", 5)]

    @pytest.mark.parametrize("descr, embed, proj, expected", [
        ([], [], None, []),
        (DESCR, [4, 2], None, [("emb", 10, 4), ("vec", 300, None), ("emb", 5, 2)]),
        (DESCR, [4, 2, 9], [16, 32], [("emb", 10, 4), ("vec", 300, 16), ("emb", 5, 2)]),
        ([("other", 3), ("discrete", 7, 3)], [0], [], [("emb", 7, 0)]),
    ])
    def test_data_definition(self, tasvou, descr, embed, proj, expected):
        assert tasvou.generate_data_definition(descr, embed, proj) == expected

    @pytest.mark.parametrize("embed", [[4], [4, None]])
    def test_data_definition_refusal(self, tasvou, embed):
        with pytest.raises(RuntimeError) as info:
            tasvou.generate_data_definition(self.DESCR, embed)
        listed = ",".join(str(e) for e in embed)
        assert str(info.value) == (f"ERROR: count of embedding dims ({listed}) does not match source data "
                                   "'discrete/10, vector/300, discrete/5'")

    def test_data_definition_checks_entries(self, tasvou):
        for bad in ([("discrete",)], [("discrete", 1.5)], [(3, 4)]):
            with pytest.raises(AssertionError):
                tasvou.generate_data_definition(bad, [1])

    def test_total_input_dim(self, tasvou):
        assert tasvou.get_total_input_dim([]) == 0
        assert tasvou.get_total_input_dim([("emb", 10, 4), ("vec", 300, 16)]) == 20
        with pytest.raises(ValueError):
            tasvou.get_total_input_dim([("emb", 10)])

    @pytest.mark.parametrize("norm, log", [("log", True), (None, False), ("linear", False), ("LOG", False)])
    def test_scatter_normalisation(self, tasvou, monkeypatch, norm, log):
        import matplotlib.colors
        import matplotlib.pyplot as plt
        made = []

        def spy(cls):
            return type(cls.__name__, (cls,), {"__init__": lambda self: (made.append(cls.__name__),
                                                                          cls.__init__(self))[1]})
        colors = types.SimpleNamespace(LogNorm=spy(matplotlib.colors.LogNorm),
                                       Normalize=spy(matplotlib.colors.Normalize))
        monkeypatch.setattr(tasvou, "matplotlib", types.SimpleNamespace(colors=colors))
        X = np.abs(np.random.default_rng(0).normal(size=(30, 3))) + 0.1
        tasvou.show_3D_scatter(X, title="t", which_norm=norm)
        assert made == (["LogNorm"] if log else ["Normalize"])
        series = plt.gcf().axes[0].collections[0]
        np.testing.assert_array_equal(series._offsets3d[2], X[:, 0])
        assert plt.rcParams["figure.figsize"] == [10.0, 8.0] and plt.get_cmap().name == "jet"
        plt.close("all")

    def test_scatter_colour_series(self, tasvou):
        import matplotlib.pyplot as plt
        X = np.arange(30, dtype=float).reshape(10, 3)
        labels = np.array([0, 1, 2, 0, 1, 2, 0, 1, 2, 2])
        tasvou.show_3D_scatter_color(X, labels, title="c")
        ax = plt.gcf().axes[0]
        assert [len(c._offsets3d[0]) for c in ax.collections] == [3, 3, 4]
        assert plt.figure().get_size_inches().tolist() == [10.0, 8.0]
        plt.close("all")
