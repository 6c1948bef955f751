"""The compiled module of the package fractal_terrain, built by the project's
CMake build: configured without tests or benchmarks, Release, no link-time
optimisation (the heights must stay the bits of the static libraries), and
only the extension's target built. pyproject.toml holds the rest.

CMAKE_ARGS adds options to the configuration (e.g. -DCMAKE_CXX_COMPILER_LAUNCHER=
ccache); CMAKE_BUILD_PARALLEL_LEVEL sets the jobs (default: one per core);
FRACTAL_CMAKE_BUILD_DIR names the CMake build tree to use and keep (default:
one under build/pip), so that a later build only rebuilds what changed.
"""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent
CMAKE_TARGET = "fractal_terrain"


def project_version():
    """The version of project() in CMakeLists.txt, the one the tool and the module report."""
    text = (SOURCE / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(\s*\w+\s+VERSION\s+([0-9][0-9.]*)", text, re.MULTILINE)
    if not found:
        sys.exit("setup.py: no project(... VERSION x.y.z) in CMakeLists.txt")
    return found.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, extension):
        build = pathlib.Path(os.environ.get("FRACTAL_CMAKE_BUILD_DIR") or pathlib.Path(self.build_temp) / "cmake")
        build = build.resolve()
        build.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF",
            "-DFRACTAL_BUILD_PYTHON=ON",
            "-DFRACTAL_BUILD_TESTS=OFF",
            "-DFRACTAL_BUILD_BENCH=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja") and "CMAKE_GENERATOR" not in os.environ:
            configure.append("-GNinja")
        try:
            # pybind11 from the build requirements, where it came from an index.
            import pybind11
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass  # a system's pybind11 (Debian's pybind11-dev), found by CMake itself
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        compile_ = ["cmake", "--build", str(build), "--target", CMAKE_TARGET]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            compile_ += ["--parallel", str(self.parallel or os.cpu_count() or 1)]
        subprocess.run(configure, check=True)
        subprocess.run(compile_, check=True)

        built = sorted((build / "python" / "package" / "fractal_terrain").glob("_native.*"))
        built = [path for path in built if path.suffix in (".so", ".pyd")]
        if len(built) != 1:
            sys.exit(f"setup.py: expected one compiled _native module in {build}, found {built}")
        destination = pathlib.Path(self.get_ext_fullpath(extension.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], destination)


setup(
    version=project_version(),
    ext_modules=[Extension("fractal_terrain._native", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Beside the CMake presets' trees, not over them.
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build/pip"}},
)
