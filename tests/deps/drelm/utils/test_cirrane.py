"""The serverless exclusion list."""

from divevi_ro_zera.deps.drelm.utils import cirrane
from divevi_ro_zera.deps.drelm.utils.cirrane import exclude_modules_list


def test_rows():
    assert len(exclude_modules_list) == 116 == len(set(exclude_modules_list))
    assert exclude_modules_list[:15] == [
        "drelm", "jupyter_client", "bleach", "nose", "distributed", "tblib", "cycler.py", "minisom.py",
        "nbconvert", "xgboost", "openml", "joblib", "typing_extensions.py", "kombu", "notebook"]
    assert exclude_modules_list[16:19] == ["nbclient", "prompt_toolkit", "pygments"]
    assert exclude_modules_list[58] == "scs" and exclude_modules_list[60] == "pwlf"
    assert exclude_modules_list[70] == "plotly" and exclude_modules_list[72] == "prometheus_client"
    assert exclude_modules_list[-1] == "jedi"
    assert {"multiprocess", "_multiprocess", "plotly", "_plotly_utils", "_plotly_future_"} <= set(
        exclude_modules_list)
    assert all(isinstance(row, str) and row for row in exclude_modules_list)


def test_one_shared_list():
    from divevi_ro_zera.deps.drelm.utils.cirrane import exclude_modules_list as again
    assert again is cirrane.exclude_modules_list
    assert [name for name in vars(cirrane) if not name.startswith("__")] == ["exclude_modules_list"]
