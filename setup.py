"""The build of pip install .: CMake configures the project for the interpreter that runs this
script (sys.executable), builds only the extension trivox._trivox with the static library, and the
extension is copied next to the package's Python files. pyproject.toml holds the metadata."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = Path(__file__).resolve().parent


def project_version():
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    return re.search(r"project\(trivox VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
            f"-DTRIVOX_PYTHON_EXECUTABLE={sys.executable}", "-DTRIVOX_PYTHON=ON",
            "-DTRIVOX_BUILD_TESTS=OFF", "-DTRIVOX_BUILD_BENCH=OFF", "-DBUILD_SHARED_LIBS=OFF",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(8, os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "trivox_python",
                        "--parallel", jobs], check=True)
        built = sorted((build_dir / "python" / "trivox").glob("_trivox*.so"))
        if len(built) != 1:
            sys.exit(f"the build made {len(built)} extension files in {build_dir}, not one")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(version=project_version(), ext_modules=[CMakeExtension("trivox._trivox")],
      cmdclass={"build_ext": CMakeBuild})
