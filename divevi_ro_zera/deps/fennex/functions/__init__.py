"""Factories of engine functions: transforms, reducers, segmenters, expressions and interpolators.

Every factory module is loaded with the package, so ``fennex.functions.transformers`` and its
siblings are reachable as soon as ``fennex`` is imported."""
from divevi_ro_zera.deps.fennex.functions import brouker  # noqa: F401
from divevi_ro_zera.deps.fennex.functions import expressions  # noqa: F401
from divevi_ro_zera.deps.fennex.functions import interpolators  # noqa: F401
from divevi_ro_zera.deps.fennex.functions import reducers  # noqa: F401
from divevi_ro_zera.deps.fennex.functions import segmenters  # noqa: F401
from divevi_ro_zera.deps.fennex.functions import transformers  # noqa: F401
