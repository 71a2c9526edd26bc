"""Named parameter grids of the pipeline search.

Each module defines ``PARAM_GRID``: a dictionary from parameter keys to lists
of candidate values. A key addresses a step of a candidate pipeline by the
step's name in the stage graph, ``"<step name>__<parameter>"``; the step names
are those of the library's stage tables (mostly the lower-cased class name,
which is also the name a bare estimator gets). Grids are loaded by name with
``DrelmParamGrid(gridtype=...)``.
"""
