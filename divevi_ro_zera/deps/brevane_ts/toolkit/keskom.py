"""Which registered modules of the time-series library the module runtime should not expose."""
from typing import List, Optional, Tuple, Union

import pandas as pd  # noqa: F401

import divevi_ro_zera.deps.brevane_core as brevane_core
import divevi_ro_zera.deps.brevane_ts as brevane_ts  # noqa: F401 - registers the library's blocks

EXCLUDE_TASK = ["clustering", "augmentors"]

EXCLUDE_PREFIX = [
    "brevane_ts.blocks.anomaly_detection.fraplel",
    "brevane_ts.blocks.anomaly_detection.bousner",
    "brevane_ts.blocks.anomaly_detection.greskouk",
    "brevane_ts.blocks.anomaly_detection.zatuk",
    "brevane_ts.blocks.anomaly_detection.zeilaen",
    "brevane_ts.blocks.anomaly_detection.suplos",
    "brevane_ts.blocks.anomaly_detection.sturul",
    "brevane_ts.blocks.anomaly_detection.skaglos",
    "brevane_ts.blocks.anomaly_detection.roural",
    "brevane_ts.blocks.anomaly_detection.rastum",
    "brevane_ts.blocks.anomaly_detection.lounos",
    "brevane_ts.blocks.anomaly_detection.kobreik",
    "brevane_ts.blocks.anomaly_detection.leigik",
    "brevane_ts.blocks.anomaly_detection.beigax",
    "brevane_ts.blocks.anomaly_detection.mebul",
    "brevane_ts.blocks.anomaly_detection.snaesnoul",
    "brevane_ts.blocks.anomaly_detection.snousneir",
    "brevane_ts.blocks.anomaly_detection.prestin",
    "brevane_ts.blocks.anomaly_detection.broustor",
    "brevane_ts.blocks.anomaly_detection.glotrok",
    "brevane_ts.blocks.anomaly_detection.kromaem",
    "brevane_ts.blocks.anomaly_detection.skibram",
    "brevane_ts.blocks.anomaly_detection.glodrem",
    "brevane_ts.blocks.anomaly_detection.plaepra",
    "brevane_ts.blocks.forecasting.glazen",
    "brevane_ts.blocks.forecasting.misnur",
    "brevane_ts.blocks.forecasting.naezaen",
    "brevane_ts.blocks.forecasting.somim",
    "brevane_ts.blocks.forecasting.toboum",
    "brevane_ts.blocks.transformers.zunda.ForwardDiff",
    "brevane_ts.blocks.transformers.ColumnSelector",
    "brevane_ts.blocks.transformers.zunda.NullDropper",
    "brevane_ts.blocks.transformers.trisvox.Log",
    "brevane_ts.blocks.transformers.satour.DataStationarizer",
    "brevane_ts.blocks.transformers.drelm_difference_flatten.DifferenceFlatten",
    "brevane_ts.blocks.transformers.goglim.Flatten",
    "brevane_ts.blocks.transformers.drelm_localized_flatten.LocalizedFlatten",
    "brevane_ts.workflows.forecasting.zunda_pipeline.ZundaPipeline",
    "brevane_ts.workflows.forecasting.zunda_pipeline_factory_task.FeatureBasedForecastPipelineFactory",
]


def _has(cls, name):
    try:
        getattr(cls, name)
    except Exception:  # any failure of the lookup counts as the attribute being absent
        return False
    return True


def get_excluded_modules(exclude_id: Optional[List[str]] = None, exclude_prefix: Optional[List[str]] = None,
                         exclude_task: Optional[List[str]] = None, complement: bool = False,
                         return_detail: bool = False) -> List[Union[str, Tuple[str, ...]]]:
    """Return a list of module ids which should not be exposed in the runtime.

    Only blocks and workflows of the time-series library (class paths holding
    "brevane_ts") are candidates. A candidate is excluded when its id is in
    ``exclude_id``, its task (the third part of its class path) is in
    ``exclude_task``, or its class path begins with an entry of
    ``exclude_prefix``; a criterion left None is off. With ``complement`` the
    ids of the candidates not excluded come back instead; with
    ``return_detail`` each id is replaced by the record (id, task, class path,
    name) of its module.
    """

    def get_task(module_class: str) -> str:
        return module_class.split(".")[2]

    module_classes = list(brevane_core.MODULE_REGISTRY.values())
    records = []
    for cls in module_classes:
        if _has(cls, "BLOCK_CLASS") and "brevane_ts" in cls.BLOCK_CLASS:
            records.append((cls.MODULE_ID, get_task(cls.BLOCK_CLASS), cls.BLOCK_CLASS, cls.MODULE_NAME))
        elif _has(cls, "WORKFLOW_CLASS") and "brevane_ts" in cls.WORKFLOW_CLASS:
            records.append((cls.MODULE_ID, get_task(cls.WORKFLOW_CLASS), cls.WORKFLOW_CLASS, cls.MODULE_NAME))
    excluded = []
    for module_id, task, class_path, _ in records:
        if exclude_id is not None and module_id in exclude_id:
            excluded.append(module_id)
        elif exclude_task is not None and task in exclude_task:
            excluded.append(module_id)
        elif exclude_prefix is not None and any([class_path.startswith(prefix) for prefix in exclude_prefix]):
            excluded.append(module_id)
    if complement:
        excluded = [record[0] for record in records if record[0] not in excluded]
    if return_detail:
        return [record for record in records if record[0] in excluded]
    return excluded
