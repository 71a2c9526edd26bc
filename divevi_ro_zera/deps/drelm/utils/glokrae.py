"""File-system and path helpers: joins with and without a containment check,
the home, temporary and workspace directories, fresh temporary files, the
files under a directory, the gzip test, and a one-module source package
built from a code snippet."""

import gzip
import os
import re
import subprocess
import sys
import tempfile

# The default base directory of the containment check: the working directory
# when this module was imported, never refreshed.
_DEFAULT_BASEDIR = os.getcwd()

_SETUP_TEMPLATE = ("from setuptools import setup, find_packages\n"
                   "setup(name='{}',\n"
                   "    version='0.0.1',\n"
                   "    packages=find_packages('.')\n"
                   "    )")

# One identifier: it names a directory, a module and a distribution at once.
_MODULE_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")


def possibly_unsafe_join(basedir, path):
    """``basedir``, the path separator and ``path`` as one lexically
    normalised text path. An absolute ``path`` is appended, not substituted,
    and ".." components may lead out of ``basedir``: nothing is checked."""
    return os.path.normpath("{}{}{}".format(basedir, os.sep, path))


def _is_safe_path(path, basedir=_DEFAULT_BASEDIR, follow_symlinks=True):
    """Whether ``path``, made absolute (and its links resolved when
    ``follow_symlinks``), lies inside ``basedir``; returns the pair
    (inside, resolved path). ``basedir`` is compared as given, by text."""
    if follow_symlinks:
        resolved = os.path.realpath(path)
    else:
        resolved = os.path.abspath(path)
    return _contains(basedir, resolved), resolved


def _contains(basedir, resolved):
    # An empty base names no directory: it contains nothing (as a prefix it would hold every path).
    if not basedir:
        return False
    if resolved == basedir:
        return True
    if not resolved.startswith(basedir):
        return False
    return basedir.endswith(os.sep) or resolved[len(basedir)] == os.sep


def safe_join(basedir, path, follow_symlinks=True):
    """The resolved form of ``path`` when it lies inside ``basedir``;
    ``Exception`` otherwise. A relative ``path`` is taken against the working
    directory, as the containment test takes it."""
    inside, resolved = _is_safe_path(path, basedir=basedir, follow_symlinks=follow_symlinks)
    if not inside:
        raise Exception("invalid access, basedir is {} yet asking for {}".format(basedir, path))
    return resolved


def get_home_dir():
    """``HOMEPATH`` on Windows, ``HOME`` elsewhere; ``KeyError`` when unset."""
    if sys.platform.startswith("win"):
        return os.environ["HOMEPATH"]
    return os.environ["HOME"]


def gettempdir():
    """The system temporary directory, found by creating a file there."""
    probe = tempfile.NamedTemporaryFile()
    try:
        return os.path.dirname(probe.name)
    finally:
        probe.close()


def get_workspace():
    """``DRELM_INSTANCE_LOCATION`` when it is set (even empty), else the
    system temporary directory."""
    if "DRELM_INSTANCE_LOCATION" in os.environ:
        return os.environ["DRELM_INSTANCE_LOCATION"]
    return tempfile.gettempdir()


def is_gzip(afile):
    """Whether ``afile`` is a regular file that reads as gzip data."""
    if not os.path.isfile(afile) or not os.path.exists(afile):
        return False
    with gzip.GzipFile(afile) as stream:
        try:
            stream.peek(1)
        except OSError:
            return False
        return True


def _abs_file_paths(directory):
    """Lazily, the absolute path of every non-directory entry under
    ``directory``, one directory at a time, in the order the system lists
    them; links to directories are not entered."""
    for dirpath, _, filenames in os.walk(directory):
        for afilename in filenames:
            yield os.path.abspath(possibly_unsafe_join(dirpath, afilename))


def new_tempfile(prefix=None, suffix=None, dir=None):  # noqa: A002 - the public keyword
    """The absolute path of a new, empty file readable and writable by its
    owner only; the caller removes it."""
    descriptor, name = tempfile.mkstemp(suffix=suffix, prefix=prefix, dir=dir)
    os.close(descriptor)
    return os.path.abspath(name)


def _write_text(path, text):
    with open(path, "w") as stream:
        stream.write(text)


def python_package_from_snippet(module_name, code_snippet):
    """Lay out a package ``module_name`` whose module ``module_name`` holds
    ``code_snippet`` verbatim, with a setup script, in a fresh temporary
    directory, and build its zip source archive there with ``python``.

    Returns ``{"return_code": status}``, plus ``module_path`` (the package
    directory) and ``package`` (the archive) when the build succeeded. The
    directory stays; removing it is the caller's job."""
    if not isinstance(module_name, str) or not _MODULE_NAME.match(module_name):
        raise ValueError("module_name must be an identifier (letters, digits and underscores, "
                         "not beginning with a digit), got {!r}".format(module_name))
    tmpdir = tempfile.mkdtemp()
    module_path = possibly_unsafe_join(tmpdir, module_name)
    os.mkdir(module_path)
    _write_text(possibly_unsafe_join(module_path, "__init__.py"), "")
    _write_text(possibly_unsafe_join(module_path, "{}.py".format(module_name)), code_snippet)
    _write_text(possibly_unsafe_join(tmpdir, "setup.py"), _SETUP_TEMPLATE.format(module_name))
    completed = subprocess.run(["python", "setup.py", "sdist", "--formats=zip"], cwd=tmpdir,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    result = {"return_code": completed.returncode}
    if completed.returncode != 0:
        print(completed.stdout)
        print(completed.stderr)
        return result
    archives = list(_abs_file_paths(possibly_unsafe_join(tmpdir, "dist")))
    result["module_path"] = module_path
    result["package"] = archives[0]
    return result
