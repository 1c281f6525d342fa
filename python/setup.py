"""pip's way in: the velm4 package with its module built by the project's
CMake, so that the library inside it is compiled with the flags of the
program (no -ffast-math, no contraction) and the two give the same numbers.

    /usr/bin/python3 -m pip install --no-build-isolation ./python
    /usr/bin/python3 -m pip install --no-build-isolation .   (at the root)

--no-build-isolation lets pip use the interpreter's own setuptools (Debian's
python3-setuptools) instead of downloading one. CMake builds in
build/pip-<interpreter> of the checkout, reused by the next install;
CMAKE_BUILD_PARALLEL_LEVEL limits its parallelism.
"""

import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
BUILD = ROOT / "build" / f"pip-{sys.implementation.cache_tag}"


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(velm4 VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Builds the velm4-python target and puts _core where setuptools packs it."""

    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("velm4: building the module needs CMake 3.25 or newer (Debian: apt-get install cmake)")
        configure = [cmake, "-S", str(ROOT), "-B", str(BUILD), "-DCMAKE_BUILD_TYPE=Release",
                     "-DVELM4_PYTHON=ON", "-DVELM4_TESTS=OFF", "-DVELM4_BENCH=OFF",
                     f"-DPython_EXECUTABLE={sys.executable}"]
        if not (BUILD / "CMakeCache.txt").exists() and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run([cmake, "--build", str(BUILD), "--target", "velm4-python"], check=True)
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        built = BUILD / "python" / "velm4" / f"_core{suffix}"
        if not built.exists():
            sys.exit(f"velm4: CMake built no {built.name} for {sys.executable}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


# setuptools wants the package's folder relative to where it runs (this
# folder, or the checkout's root for `pip install .` there); its own build
# and egg-info folders go under build/ too, out of the sources.
here = os.path.relpath(HERE)
setup(
    name="velm4",
    version=project_version(),
    description="Two-sample test for time series: are two series realisations of the same process?",
    python_requires=">=3.9",
    install_requires=["numpy"],
    packages=["velm4"],
    package_dir={"velm4": os.path.join(here, "velm4")},
    package_data={"velm4": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("velm4._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(BUILD / "setuptools")},
             "egg_info": {"egg_base": os.path.relpath(BUILD)}},
)
