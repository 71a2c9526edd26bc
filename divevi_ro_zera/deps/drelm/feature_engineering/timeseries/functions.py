"""Univariate feature functions.

Each feature function takes one series ``x`` (a one-dimensional numpy array or
a pandas ``Series``) and the switch ``ignore_nan`` and returns one number, or,
for the value transforms, a new array. The functions keep no state and never
modify their input. They are implemented in private sibling modules, grouped
by theme, and re-exported here; this is the one public module.
"""

from ._frame import *  # noqa: F401,F403
from ._frame import publish as _publish
from ._core import *  # noqa: F401,F403
from ._transforms import *  # noqa: F401,F403
from ._distribution import *  # noqa: F401,F403
from ._dynamics import *  # noqa: F401,F403
# Further groups of feature functions are imported above this line, each as
# ``from ._group import *``; ``_publish`` then finishes the module.

_publish(globals())
del _publish
