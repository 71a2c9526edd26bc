"""Model, workflow and resource catalogs of the model store: name grammars, aliases, views and filters."""
import logging
from datetime import datetime

import pytest

from divevi_ro_zera.deps.brevane_core.config import compare_versions
from divevi_ro_zera.deps.brevane_core.config.catalog.base import BaseCatalog, _get_timestamp
from divevi_ro_zera.deps.brevane_core.config.catalog.model import ModelCatalog
from divevi_ro_zera.deps.brevane_core.config.catalog.resource import ResourceCatalog
from divevi_ro_zera.deps.brevane_core.config.catalog.workflow import WorkflowCatalog
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_code_of

TS = "2020-06-18-143720"
T = datetime(2020, 6, 18, 14, 37, 20)
URL = "http://store/artifactory/models-local/blocks/"


@pytest.mark.parametrize("name, parts, valid", [
    ("tagger_fastcrf_v2-1-0_lang_zh-cn_news_" + TS, ("tagger", "fastcrf", "2.1.0", "zh-cn", "news", T), True),
    ("tagger_fastcrf_v2-1-0_news_" + TS, ("tagger", "fastcrf", "2.1.0", None, "news", T), True),
    ("noun-phrases_rule-based_v0-3-12_lang_en_legal-docs_" + TS,
     ("noun-phrases", "rule-based", "0.3.12", "en", "legal-docs", T), True),
    ("tagger_fastcrf_v2-1-0_lang_en_news_wire_" + TS, ("tagger", "fastcrf", "2.1.0", "en", "news", T), True),
    ("tagger_fastcrf_v2-1-0_news_wire_" + TS, ("tagger", "fastcrf", "2.1.0", None, "wire", T), True),
    ("tagger_fastcrf_v2-1-0_lang_en_" + TS, ("tagger", "fastcrf", "2.1.0", "en", TS, T), True),
    ("tagger_fastcrf_v2-1-0_" + TS, ("tagger", "fastcrf", "2.1.0", None, "v2-1-0", T), True),
    ("tagger_fastcrf_v2-1-0_2020-06-18-report_" + TS, ("tagger", "fastcrf", "2.1.0", None, "v2-1-0", T), True),
    ("tagger_fastcrf_lang_en_news_" + TS, ("tagger", "fastcrf", None, "en", "news", T), False),
    ("tagger_fastcrf_2-1-0_news_" + TS, ("tagger", "fastcrf", None, None, "news", T), False),
    ("tagger_fastcrf_v2-1_news_" + TS, ("tagger", "fastcrf", None, None, "news", T), False),
    ("tagger_fastcrf_v2-1-0_lang_en", ("tagger", "fastcrf", "2.1.0", "en", "tagger", None), False),
    ("parser_slang_v1-0-0_news_" + TS, ("parser", "slang", "1.0.0", "v1-0-0", "news", T), True),
    ("tagger_fastcrf_v2-1-0_lang__news_" + TS, ("tagger", "fastcrf", "2.1.0", "", "news", T), True),
    ("_fastcrf_v2-1-0_news_" + TS, ("", "fastcrf", "2.1.0", None, "news", T), False),
    ("tagger", ("tagger", None, None, None, None, None), False),
    ("", ("", None, None, None, None, None), False),
])
def test_model_name_grammar(name, parts, valid):
    split = ModelCatalog._split_model_name(name)
    assert list(split) == ["block_type", "block_shortname", "library_version", "language", "description",
                           "timestamp"]
    assert tuple(split.values()) == parts
    assert split["timestamp"] == (_get_timestamp(name.split("_")[-1].split("-")) or None)
    assert ModelCatalog._is_model_name_valid(split) is valid


def test_grammar_refusals_and_timestamps():
    with pytest.raises(TypeError) as info:
        ModelCatalog._split_model_name(5)
    assert error_code_of(info.value) == "<COR89833884E>"
    assert _get_timestamp("2021-05-12-093000".split("-")) == datetime(2021, 5, 12, 9, 30)
    assert not _get_timestamp([""]) and not _get_timestamp(["2020", "13", "40", "999999"])
    assert compare_versions("2.10.0", "2.9.1") == 1 and compare_versions("1.0", "1.0.0") == 0


def catalog(cls=ModelCatalog, entries=(), version="3.0.0"):
    return cls({k: URL + (v or k) + ".zip" for k, v in entries}, version, "http://store/api/storage/models-local")


T1, T2 = "2020-06-18-143720", "2021-05-12-093000"
WORKED = [
    ("tagger_fastcrf_v2-1-0_lang_en_news_" + T1, None),
    ("tagger_fastcrf_v2-2-0_lang_en_news_" + T2, None),
    ("tagger_fastcrf_v2-1-0_news_" + T1, None),
    ("tagger_fastcrf_v9-0-0_lang_en_news_" + T2, None),
    ("readme", None),
    ("latest-tagger", "tagger_fastcrf_v2-1-0_lang_en_news_" + T1),
]


class TestModelAliases:
    def test_worked_example(self, caplog):
        caplog.set_level(logging.DEBUG, logger="divevi_ro_zera.channel.CFGZOQMDL")
        source = catalog(entries=WORKED)
        out = source.alias_filter_models(dict(source))
        names = [n for n, _ in WORKED]
        assert list(out) == [names[0], names[1], names[2], names[5], "tagger_fastcrf_en_news"]
        assert out["tagger_fastcrf_en_news"] == source[names[1]]
        messages = [r.getMessage() for r in caplog.records]
        assert f"Model {names[3]} requires library version >= 9.0.0" in messages
        assert "Invalid zip model found and will not be returned: readme" in messages
        reversed_order = catalog(entries=[WORKED[1], WORKED[0]])
        assert reversed_order.alias_filter_models(dict(reversed_order))["tagger_fastcrf_en_news"] == source[names[1]]
        view = ModelCatalog(out, "3.0.0", "p")
        assert list(view.filter_non_aliased()) == ["tagger_fastcrf_en_news"]
        assert list(view.filter_non_latest()) == [names[1]]

    def test_refusals(self):
        with pytest.raises(TypeError) as info:
            catalog().alias_filter_models([])
        assert error_code_of(info.value) == "<COR85584002E>"
        # Two artifacts of one family with the same version and timestamp: the pieces after the
        # description are not components, so both names give the same alias and compare as equal.
        twins = catalog(entries=[("a_b_v1-0-0_lang_en_d_" + T1, None), ("a_b_v1-0-0_lang_en_d_extra_" + T1, None)])
        with pytest.raises(AssertionError, match="^Two models are exactly the same version! This: a_b_v1-0-0_lang_en_d_extra_"):
            twins.alias_filter_models(dict(twins))

    def test_filters(self):
        source = ModelCatalog({"tagger_fastcrf_v0-0-5_lang_zh-cn_stock_" + T1: "u1",
                               "entity-mentions_rbr_v0-0-6_lang_en_stock_" + T1: "u2",
                               "tagger_fastcrf_zh-cn_stock": "u1"}, "3.0.0", "p")
        assert list(source.filter_by_block_type("entity-mentions")) == ["entity-mentions_rbr_v0-0-6_lang_en_stock_" + T1]
        assert len(source.filter_by_library_version("0.0.5")) == 1 and len(source.filter_by_library_version("v0.0.5")) == 0
        assert len(source.filter_by_model_language("zh-cn")) == 2 and len(source.filter_by_model_description("stock")) == 3
        chained = source.filter_by_block_type("tagger").filter_by_block_shortname("fastcrf")
        assert type(chained) is ModelCatalog and chained.library_version == "3.0.0" and chained.artifact_path == "p"
        workflows = WorkflowCatalog(dict(source), "3.0.0", "p")
        assert type(workflows.filter_by_block_type("tagger")) is ModelCatalog
        assert type(workflows.filter_non_aliased()) is WorkflowCatalog
        with pytest.raises(TypeError):
            source.filter_by_block_type(block_types="x")


RES = "file_path_v0-0-5_entity-mentions_multi_lang_zh-cn_stock_2021-05-12-093000"


class TestResources:
    @pytest.mark.parametrize("key, expected", [
        (RES, ("file", "path", "0.0.5", "entity-mentions", "multi", "zh-cn", "stock")),
        (RES.replace("_lang_zh-cn", ""), ("file", "path", "0.0.5", "entity-mentions", "multi", None, "stock")),
        ("file_path_v1-0-0_lang_bs_desc_2021-05-12-093000", ("file", "path", "1.0.0", None, None, "bs", "desc")),
        ("", ("", None, None, None, None, None, None)),
        ("file_path_vv1-2_b_s_d_2021-05-12-093000", ("file", "path", "1.2", "b", "s", None, "d")),
    ])
    def test_key_grammar(self, key, expected):
        parts = ResourceCatalog._split_resource_key(key)
        assert list(parts)[-1] == "timestamp" and len(parts) == 8
        assert tuple(parts[k] for k in ("resource_type", "resource_shortname", "library_version", "block_type",
                                        "block_shortname", "language", "description")) == expected

    def test_aliases_and_validity(self):
        assert ResourceCatalog.is_aliased("file_path_multi_multi_multi_stock") and not ResourceCatalog.is_aliased(RES)
        assert not ResourceCatalog._check_valid_resource(ResourceCatalog._split_resource_key("file_path_x_y_z_w"))
        older = RES.replace("v0-0-5", "v0-0-4")
        resources = {RES: "http://s/r/" + RES + ".zip", older: "http://s/r/" + older + ".zip",
                     "bad": 5, "junk": "http://s/r/junk.zip", "new_one_v9-0-0_b_s_d_" + T1: "http://s/x.zip"}
        out = ResourceCatalog(resources, "1.0.0", "p").alias_filter_resources(resources)
        assert list(out) == [RES, older, "file_path_entity-mentions_multi_zh-cn_stock"]
        assert out["file_path_entity-mentions_multi_zh-cn_stock"] == resources[RES]
        view = ResourceCatalog(out, "1.0.0", "p")
        assert list(view.filter_non_latest()) == [RES]
        assert list(view.filter_by_library_version("0.0.4")) == [older]
        with pytest.raises(TypeError) as info:
            view.alias_filter_resources([])
        assert error_code_of(info.value) == "<COR50327132E>"
        with pytest.raises(TypeError) as info:
            ResourceCatalog._split_resource_key(3)
        assert error_code_of(info.value) == "<COR53460717E>"


def test_catalog_is_read_only_mapping():
    c = BaseCatalog({"a": "u"}, "1.0.0", "p")
    assert dict(c) == {"a": "u"} and c.get("b") is None
    with pytest.raises(TypeError):
        c["b"] = "x"


def test_alias_building_scales_linearly():
    import time
    entries = {f"tagger_s{i % 500}_v1-0-{i // 500}_lang_en_d_{T1}": f"http://s/b/tagger_s{i % 500}_v1-0-{i // 500}"
               f"_lang_en_d_{T1}.zip" for i in range(5000)}
    start = time.perf_counter()
    out = ModelCatalog(entries, "3.0.0", "p").alias_filter_models(entries)
    assert len(out) == 5500 and time.perf_counter() - start < 5
