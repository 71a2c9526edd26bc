"""The tour's reader of the batch runner's record (scripts/_anomaly_demo.py), on records as the runner
writes them: hours without a score hold NaN, and a record written elsewhere may hold null."""
import importlib.util
import json
import pathlib

import pytest

from divevi_ro_zera.deps.drelm.time_series import zemeil

ROOT = pathlib.Path(__file__).resolve().parent.parent


@pytest.fixture(scope="module")
def demo():
    spec = importlib.util.spec_from_file_location("_anomaly_demo", ROOT / "scripts" / "_anomaly_demo.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def written(tmp_path, rows):
    """The record of ``rows`` (timestamp, scores, labels) written by the runner's writer and read back."""
    record = {"result": [{"timestamp": stamp, "value": {"anomaly_score": scores, "anomaly_label": labels}}
                         for stamp, scores, labels in rows]}
    path = tmp_path / "record.json"
    zemeil._write_record(record, str(path))
    return json.loads(path.read_text())


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("rows, top, flagged", [
    # A batch run: the first hours have no forecast, so no score.
    ([("h0", [NAN], [1.0]), ("h1", [NAN], [1.0]), ("h2", [0.5], [1.0]), ("h3", [2.5], [-1.0]), ("h4", [1.0], [1.0])],
     2, ["h3", "h4"]),
    # More hours asked for than scored: only the scored ones.
    ([("h0", [NAN], [1.0]), ("h1", [0.5], [1.0])], 5, ["h1"]),
    # null (a record of another writer), an empty list, and an infinite score, which is the highest.
    ([("h0", [None], [None]), ("h1", [], []), ("h2", [INF], [-1.0]), ("h3", [3.0, NAN], [1.0]), ("h4", [1.0], [1.0])],
     2, ["h2", "h3"]),
    # No hour scored at all.
    ([("h0", [NAN], [1.0]), ("h1", [None], [1.0])], 3, []),
])
def test_the_highest_scored_hours_leave_out_the_hours_without_a_score(demo, tmp_path, rows, top, flagged):
    assert demo.flags(written(tmp_path, rows), top=top) == flagged


def test_labelled_hours_are_read_with_missing_labels_among_them(demo, tmp_path):
    record = written(tmp_path, [("h0", [NAN], [NAN]), ("h1", [4.0], [-1.0]), ("h2", [None], [None]),
                                ("h3", [0.1], [1.0]), ("h4", [5.0], [1.0, -1.0])])
    assert demo.flags(record) == ["h1", "h4"]
    assert demo.found(demo.flags(record), ["h1", "h2"]) == (1, 1)
