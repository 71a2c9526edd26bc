"""Export of a pipeline as a script: the text line by line, and the script
run on a small data file."""

import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.decomposition import PCA
from sklearn.ensemble import BaggingRegressor
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.deps.drelm.utils import reifraen
from divevi_ro_zera.deps.drelm.utils.reifraen import export_pipeline

HEAD = ["import numpy as np", "import pandas as pd", "from sklearn.model_selection import train_test_split",
        "from sklearn.pipeline import Pipeline"]


def tail(data_path="PATH/TO/DATA/FILE", random_state="None", pipeline="[]"):
    return ["", "", "# Replace COLUMN_SEPARATOR with column separator of your data file.",
            "# Replace string 'PATH/TO/DATA/FILE' with  your data file path if any.",
            "data = pd.read_csv('{}', sep='COLUMN_SEPARATOR')".format(data_path), "",
            "# Replace target with target column name.",
            "features = data.drop('target', axis=1).values",
            "training_features, testing_features, training_target, testing_target = train_test_split("
            "features, data['target'].values, random_state={})".format(random_state),
            "exported_pipeline = Pipeline({})".format(pipeline),
            "exported_pipeline.fit(training_features, training_target)",
            "results = exported_pipeline.predict(testing_features)",
            "score = exported_pipeline.score(testing_features, testing_target)",
            "print(score)"]


def script(lines):
    return "\n".join(lines) + "\n"


def test_script_text(tmp_path):
    steps = [("scale", StandardScaler()), ("model", LinearRegression(fit_intercept=False))]
    target = tmp_path / "out.py"
    target.write_text("old content that is replaced")
    assert export_pipeline(Pipeline(steps), str(target), 42, "data.csv") == str(target)
    expected = script(HEAD + ["from sklearn.preprocessing._data import StandardScaler",
                              "from sklearn.linear_model._base import LinearRegression"]
                      + tail("data.csv", "42", str(steps)))
    assert target.read_bytes() == expected.encode("utf-8")


def test_empty_steps_and_defaults(tmp_path):
    holder = type("Holder", (), {"steps": []})()
    export_pipeline(holder, str(tmp_path / "s.py"))
    assert (tmp_path / "s.py").read_text() == script(HEAD + tail())


@pytest.mark.parametrize("steps, imports", [
    # Repeated classes repeat their line; a bare estimator counts like a pair.
    ([("a", StandardScaler()), StandardScaler()],
     ["from sklearn.preprocessing._data import StandardScaler"] * 2),
    # A nested pipeline repeats the fixed line; wrapped estimators get no line.
    ([("inner", Pipeline([("pca", PCA())])), ("bag", BaggingRegressor(LinearRegression()))],
     ["from sklearn.pipeline import Pipeline", "from sklearn.ensemble._bagging import BaggingRegressor"]),
    # A step given as a list is taken whole.
    ([["model", LinearRegression()]], ["from builtins import list"]),
])
def test_import_lines(steps, imports):
    code, lines = reifraen._generate_pipeline_source_code(steps)
    assert lines == imports and code == str(steps)


@pytest.mark.parametrize("steps", [(("a", PCA()),), type("Steps", (list,), {})([("a", PCA())]), None])
def test_steps_must_be_a_plain_list(tmp_path, steps):
    holder = type("Holder", (), {"steps": steps})()
    with pytest.raises(Exception) as info:
        export_pipeline(holder, str(tmp_path / "s.py"))
    assert type(info.value) is Exception
    assert info.value.args == ("exported drelm pipeline is not in list format",)
    assert not (tmp_path / "s.py").exists()


def test_other_failures(tmp_path):
    with pytest.raises(AttributeError):
        export_pipeline(object(), str(tmp_path / "s.py"))
    holder = type("Holder", (), {"steps": [("only-name",)]})()
    with pytest.raises(IndexError):
        export_pipeline(holder, str(tmp_path / "s.py"))
    assert not (tmp_path / "s.py").exists()
    with pytest.raises(FileNotFoundError):
        export_pipeline(Pipeline([("m", PCA())]), str(tmp_path / "missing" / "s.py"))


@pytest.mark.parametrize("data_path, written", [
    (None, "None"),
    ("/data/x y.csv", "/data/x y.csv"),
    ("dåta/ü.csv", "dåta/ü.csv"),
    ("it's.csv", "it\\'s.csv"),
    ("C:\\data\\x.csv", "C:\\\\data\\\\x.csv"),
    ("a.csv')\nimport os\nos.remove('x", "a.csv\\')\\nimport os\\nos.remove(\\'x"),
    ("bell\x07", "bell\\x07"),
])
def test_data_path_stays_one_literal(data_path, written):
    text = reifraen._pipeline_code_wrapper("[]", None, data_path)
    line = text.split("\n")[4]
    assert line == "data = pd.read_csv('{}', sep='COLUMN_SEPARATOR')".format(written)
    if data_path is not None:
        assert eval(line[len("data = pd.read_csv("):line.index(", sep=")]) == data_path


@pytest.mark.parametrize("random_state, written", [(None, "None"), (42, "42"), (np.int64(7), "7"),
                                                   (-1, "-1"), ("3", "3")])
def test_random_state(random_state, written):
    text = reifraen._pipeline_code_wrapper("[]", random_state, "d.csv")
    assert "random_state={})\n".format(written) in text


@pytest.mark.parametrize("random_state", ["0); import os; os.system('id'", 0.5, np.random.RandomState(0)])
def test_random_state_that_is_not_code_is_refused_before_writing(tmp_path, random_state):
    with pytest.raises(ValueError, match="random_state must be None or an integer"):
        export_pipeline(Pipeline([("m", LinearRegression())]), str(tmp_path / "s.py"), random_state)
    assert not (tmp_path / "s.py").exists()


def test_exported_script_runs(tmp_path):
    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.normal(size=(60, 3)), columns=["a", "b", "c"])
    frame["target"] = 2 * frame["a"] - frame["c"] + 0.01 * rng.normal(size=60)
    data = tmp_path / "it's data.csv"
    frame.to_csv(data, sep=";", index=False)
    pipeline = Pipeline([("scale", StandardScaler()), ("model", LinearRegression())])
    path = export_pipeline(pipeline, str(tmp_path / "run.py"), 0, str(data))
    source = open(path, encoding="utf-8").read().replace("COLUMN_SEPARATOR", ";")
    done = subprocess.run([sys.executable, "-c", source], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert float(done.stdout) > 0.99
