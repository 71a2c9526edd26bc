"""Installed top-level modules that are not shipped to serverless workers."""

exclude_modules_list = [
    "drelm", "jupyter_client", "bleach", "nose", "distributed", "tblib", "cycler.py", "minisom.py",
    "nbconvert", "xgboost", "openml", "joblib", "typing_extensions.py", "kombu", "notebook",
    "tsfresh",
    "nbclient", "prompt_toolkit", "pygments", "func_timeout", "knnimpute", "IPython", "pyspark",
    "decorator.py", "_multiprocess", "cython.py", "billiard", "fsspec", "tqdm", "packaging",
    "async_generator", "cloudpickle", "xlrd", "pyDOE", "keras", "lifelines", "imageio",
    "ipython_genutils", "mlxtend", "arff.py", "parso", "pyximport", "qtconsole", "ipykernel",
    "ptyprocess", "send2trash", "ecos", "mock", "tabulate.py", "jupyterlab_pygments", "dill", "qtpy",
    "fancyimpute", "lomond", "networkx", "partd", "terminado", "pyparsing.py", "scs",
    "harnock_deploy_client",
    "pwlf", "retrying.py", "evolutionary_search", "pexpect", "skopt", "jsonschema", "backcall",
    "patsy", "locket", "graphviz", "plotly",
    "harnock_boto3",
    "prometheus_client", "defusedxml", "smote_variants", "multiprocess", "jupyter_core",
    "_plotly_utils", "imblearn", "ipywidgets", "pyomo", "nest_asyncio.py", "async_timeout", "yaml",
    "webencodings", "threadpoolctl.py", "ply", "seaborn", "amqp", "outliers", "vine", "wcwidth",
    "py4j", "idna_ssl.py", "traitlets", "_plotly_future_", "sortedcontainers", "xmltodict.py", "pmlb",
    "test", "rbfopt", "cvxpy", "nbformat", "pickleshare.py", "toolz", "entrypoints.py", "pykalman",
    "pandocfilters.py", "appdirs.py", "mistune.py", "missingpy", "dask", "celery", "testpath",
    "paramiko", "jedi",
]
