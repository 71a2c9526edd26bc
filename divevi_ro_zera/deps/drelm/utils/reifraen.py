"""
Maintains utility functions for exporting best found pipeline code
"""

import inspect
import codecs
import re
import warnings

_FIXED_IMPORTS = [
    "import numpy as np",
    "import pandas as pd",
    "from sklearn.model_selection import train_test_split",
    "from sklearn.pipeline import Pipeline",
]

_SCRIPT_TEMPLATE = (
    "\n\n# Replace COLUMN_SEPARATOR with column separator of your data file.\n"
    "# Replace string 'PATH/TO/DATA/FILE' with  your data file path if any.\n"
    "data = pd.read_csv('{}', sep='COLUMN_SEPARATOR')\n"
    "\n"
    "# Replace target with target column name.\n"
    "features = data.drop('target', axis=1).values\n"
    "training_features, testing_features, training_target, testing_target = "
    "train_test_split(features, data['target'].values, random_state={})\n"
    "exported_pipeline = Pipeline({})\n"
    "exported_pipeline.fit(training_features, training_target)\n"
    "results = exported_pipeline.predict(testing_features)\n"
    "score = exported_pipeline.score(testing_features, testing_target)\n"
    "print(score)\n"
)

# Characters that cannot stand as themselves inside a single-quoted literal.
_LITERAL_ESCAPES = {"\\": "\\\\", "'": "\\'", "\n": "\\n", "\r": "\\r", "\t": "\\t"}
_RANDOM_STATE_TEXT = re.compile(r"None|[+-]?\d+\Z")


def export_pipeline(exported_pipeline, code_file_path, random_state=None, data_file_path=""):
    """Write ``exported_pipeline`` (an object whose ``steps`` is a list) as a
    script that rebuilds, fits and scores it; returns ``code_file_path``."""
    pipeline_text = ""
    pipeline_code, import_packages = _generate_pipeline_source_code(exported_pipeline.steps)
    pipeline_text = _generate_import_code(import_packages)
    pipeline_text += _pipeline_code_wrapper(pipeline_code, random_state, data_file_path)
    return _persist_pipeline(pipeline_text, code_file_path)


def _generate_pipeline_source_code(exported_pipeline):
    """The text of the steps list and one import line per step."""
    pipeline_code = ""
    import_packages = []
    if type(exported_pipeline) is not list:
        raise Exception("exported drelm pipeline is not in list format")
    for step in exported_pipeline:
        estimator = step[1] if type(step) is tuple else step
        with warnings.catch_warnings():
            # Listing the members reads deprecated properties, which warn.
            warnings.simplefilter("ignore")
            members = inspect.getmembers(estimator)
        for name, value in members:
            if name == "__class__":
                import_packages.append("from {} import {}".format(value.__module__, value.__name__))
    pipeline_code = str(exported_pipeline)
    return pipeline_code, import_packages


def _generate_import_code(import_packages):
    """The fixed imports followed by ``import_packages``, one per line."""
    lines = _FIXED_IMPORTS + import_packages
    return "".join(line + "\n" for line in lines)


def _literal_body(text):
    """``text`` escaped to stand between single quotes in the script."""
    out = []
    for char in text:
        if char in _LITERAL_ESCAPES:
            out.append(_LITERAL_ESCAPES[char])
        elif char.isprintable():
            out.append(char)
        else:
            out.append(char.encode("unicode_escape").decode("ascii"))
    return "".join(out)


def _pipeline_code_wrapper(pipeline_code, random_state, data_file_path):
    """The script text that follows the imports. The data path is escaped so
    that it stays one literal; a random state whose text is not None or an
    integer is refused, as it would not be code."""
    if data_file_path == "":
        data_file_path = "PATH/TO/DATA/FILE"
    random_state_text = str(random_state)
    if not _RANDOM_STATE_TEXT.match(random_state_text):
        raise ValueError("random_state must be None or an integer to be written into the script, "
                         "got {!r}".format(random_state))
    return _SCRIPT_TEMPLATE.format(_literal_body(str(data_file_path)), random_state_text,
                                   pipeline_code)


def _persist_pipeline(content, file_name):
    """Write ``content`` to ``file_name`` as UTF-8; returns ``file_name``."""
    with codecs.open(file_name, "w", "utf-8") as stream:
        stream.write(content)
    return file_name
