"""Runtime module exclusion and stream argument lists."""
import pytest

from divevi_ro_zera.deps.brevane_core import MODULE_REGISTRY, block, workflow
from divevi_ro_zera.deps.brevane_core.data_model.streams.drekrol import DataStream
from divevi_ro_zera.deps.brevane_ts.toolkit import keskom
from divevi_ro_zera.deps.brevane_ts.toolkit.utils import convert_datastream_to_list_or_none


def _module(module_id, path, kind="BLOCK_CLASS", name="n"):
    return type("M", (), {"MODULE_ID": module_id, kind: path, "MODULE_NAME": name})


@pytest.fixture
def registry(monkeypatch):
    """A registry of known content in place of the library's."""
    entries = {
        "aug": _module("aug", "brevane_ts.blocks.augmentors.stisaek.Jitter"),
        "log": _module("log", "brevane_ts.blocks.transformers.trisvox.Log"),
        "flat2": _module("flat2", "brevane_ts.blocks.transformers.goglim.FlattenTwo"),
        "fc": _module("fc", "brevane_ts.blocks.forecasting.dubaes.Plasnas"),
        "wf": _module("wf", "brevane_ts.workflows.forecasting.zunda_pipeline.ZundaPipeline", "WORKFLOW_CLASS"),
        "other": _module("other", "otherlib.blocks.transformers.x.Y"),
        "alias": None,
    }
    entries["alias"] = entries["fc"]
    saved = dict(MODULE_REGISTRY)
    MODULE_REGISTRY.clear()
    MODULE_REGISTRY.update(entries)
    yield
    MODULE_REGISTRY.clear()
    MODULE_REGISTRY.update(saved)


@pytest.mark.parametrize("kwargs, expected", [
    ({}, []),
    (dict(complement=True), ["aug", "log", "flat2", "fc", "wf", "fc"]),
    (dict(exclude_task=keskom.EXCLUDE_TASK), ["aug"]),
    (dict(exclude_prefix=keskom.EXCLUDE_PREFIX), ["log", "flat2", "wf"]),
    (dict(exclude_id=["log", "nobody"], exclude_prefix=["brevane_ts.blocks.transformers.trisvox"]), ["log"]),
    (dict(exclude_id=[], exclude_prefix=[], exclude_task=[]), []),
    (dict(exclude_task=["forecasting"]), ["fc", "wf", "fc"]),
    (dict(exclude_task=["forecasting", "augmentors"], complement=True), ["log", "flat2"]),
])
def test_exclusion(registry, kwargs, expected):
    assert keskom.get_excluded_modules(**kwargs) == expected


def test_detail_records(registry):
    records = keskom.get_excluded_modules(exclude_task=["transformers"], complement=True, return_detail=True)
    assert records == [("aug", "augmentors", "brevane_ts.blocks.augmentors.stisaek.Jitter", "n"),
                       ("fc", "forecasting", "brevane_ts.blocks.forecasting.dubaes.Plasnas", "n"),
                       ("wf", "forecasting", "brevane_ts.workflows.forecasting.zunda_pipeline.ZundaPipeline", "n"),
                       ("fc", "forecasting", "brevane_ts.blocks.forecasting.dubaes.Plasnas", "n")]


def test_malformed_entries_propagate(registry):
    MODULE_REGISTRY["short"] = _module("short", "brevane_ts.x")
    with pytest.raises(IndexError):
        keskom.get_excluded_modules()
    del MODULE_REGISTRY["short"]
    with pytest.raises(TypeError):
        keskom.get_excluded_modules(exclude_task=3)


def test_library_blocks_are_registered_on_import():
    excluded = keskom.get_excluded_modules(exclude_task=keskom.EXCLUDE_TASK, exclude_prefix=keskom.EXCLUDE_PREFIX)
    for block_id in ("f91c42fb-c1b1-40b7-b8d3-f723fca95e47", "198a9dc2-f5d7-45f8-9ef3-26d6125d1fb8",
                     "36c9b8bd-7c8c-4c59-9629-1d961f7359e3", "d31a1082-f9b4-42c9-9367-d9b4d76224d2",
                     "080ddfc7-d4da-44be-8aac-075ec4c2a575"):
        assert block_id in excluded
    kept = keskom.get_excluded_modules(exclude_task=keskom.EXCLUDE_TASK, exclude_prefix=keskom.EXCLUDE_PREFIX,
                                       complement=True)
    assert "7c633854-a064-4099-9590-ea8e2f565901" in kept and "99f002b3-9a6d-4fbf-b89f-be276d2364be" in kept
    assert len(keskom.EXCLUDE_PREFIX) == 39


@pytest.mark.parametrize("param, expected", [
    (None, None), ([], None), (0, None), (False, None), ("", None),
    ([0], [0]), ((3, 5), [3, 5]), ("ab", ["a", "b"]),
    (DataStream.from_iterable([]), None), (DataStream.from_iterable(["x", "y", "z"]), ["x", "y", "z"]),
])
def test_stream_arguments(param, expected):
    assert convert_datastream_to_list_or_none(param) == expected


def test_stream_argument_copies_and_refuses_scalars():
    items = [1, 2]
    assert convert_datastream_to_list_or_none(items) is not items
    with pytest.raises(TypeError):
        convert_datastream_to_list_or_none(True)
