"""Builds the native core with CMake as part of `pip install .`."""
import os
import pathlib
import subprocess
import sys

from setuptools import Extension, find_packages, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
LAYERS = ROOT / "platform_layers"


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        out_dir = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}", f"-DDIVEVI_MODULE_OUTPUT_DIR={out_dir}",
            "-DDIVEVI_BUILD_TESTS=OFF", "-DDIVEVI_BUILD_BENCH=OFF",
            # Portable unless asked: DIVEVI_HOST_ARCH=1 compiles for the building machine only.
            f"-DDIVEVI_HOST_ARCH={'ON' if os.environ.get('DIVEVI_HOST_ARCH') == '1' else 'OFF'}",
        ])
        subprocess.check_call(["cmake", "--build", str(build_dir), "--target", "_native",
                               "-j", str(os.cpu_count() or 1)])


def layer_packages():
    """Top-level packages of our own that stand in for libraries the library imports."""
    if not LAYERS.is_dir():
        return [], {}
    packages = find_packages(str(LAYERS))
    return packages, {p: str(LAYERS.joinpath(*p.split(".")).relative_to(ROOT)) for p in packages}


layers, layer_dirs = layer_packages()
setup(
    packages=find_packages(include=["divevi_ro_zera", "divevi_ro_zera.*"]) + layers,
    package_dir=layer_dirs,
    package_data={"divevi_ro_zera": ["**/*.json", "**/*.csv", "**/*.txt", "**/*.yml", "**/*.proto"],
                  "drelm.resources": ["*.png"]},
    ext_modules=[CMakeExtension("divevi_ro_zera._native")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
