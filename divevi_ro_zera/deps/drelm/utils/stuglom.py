"""Collection of utility methods for doing pip operations"""

import logging
import os
import subprocess
import tempfile

from divevi_ro_zera.deps.drelm.utils.glokrae import possibly_unsafe_join

LOGGER = logging.getLogger(__name__)

# What stands for the access key wherever the command line or the
# installer's output is shown.
KEY_MASK = "*****"


def _masked(value, key):
    """``value`` (text or bytes) with every occurrence of ``key`` masked."""
    if not key or value is None:
        return value
    if isinstance(value, bytes):
        return value.replace(str(key).encode(), KEY_MASK.encode())
    if isinstance(value, str):
        return value.replace(str(key), KEY_MASK)
    return [_masked(item, key) for item in value]


def download_archive(package_name, version_filter, extra_index_url, pip_access_key, source_only):
    """download a pip archive"""
    requirement = "{}{}".format(package_name, version_filter)
    if requirement.startswith("-"):
        raise ValueError("the requirement {!r} would be read by pip as an option".format(requirement))
    download_path = tempfile.mkdtemp()
    command = ["pip", "download", "-d", download_path, "--timeout", "60"]
    if source_only:
        command += ["--no-binary", ":all:"]
    key = None
    if pip_access_key and extra_index_url:
        key = pip_access_key
        command += ["--extra-index-url", "{}/{}".format(extra_index_url, pip_access_key)]
    command += [requirement, "--no-deps"]
    LOGGER.info("calling pip main with args %s", " ".join(_masked(command, key)))
    try:
        completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    except subprocess.CalledProcessError as error:
        if key is None:
            raise
        raise subprocess.CalledProcessError(error.returncode, _masked(error.cmd, key),
                                            _masked(error.output, key),
                                            _masked(error.stderr, key)) from None
    return_code = completed.returncode
    archives = [possibly_unsafe_join(download_path, name) for name in os.listdir(download_path)]
    if len(archives) != 1:
        raise Exception("unexpected number ({}) of archives downloaded".format(len(archives)))
    archive = archives[0]
    print("pip downloaded {} with return_code {}".format(archive, return_code))
    return return_code, archive
