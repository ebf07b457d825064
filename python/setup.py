"""Builds the native library, the correction policy's library and kvpre with
the project's CMake and puts a copy of the three inside the package
(kvpre32/_native/).

KVPRE32_BUILD_DIR=DIR uses a CMake build folder that already holds them
(for example build/default after scripts/check) instead of building one.
"""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent
NATIVE_FILES = ("libKVPRE32.so", "libkvpre_policy.so", "kvpre")


def _built_files(build_dir: Path) -> dict[str, Path]:
    """The shared libraries (their real files, not the SONAME links) and kvpre."""
    found: dict[str, Path] = {}
    library = build_dir / "src" / "libKVPRE32.so"
    if library.exists():
        found["libKVPRE32.so"] = library.resolve()
    policy = build_dir / "tools" / "policy" / "libkvpre_policy.so"
    if policy.exists():
        found["libkvpre_policy.so"] = policy.resolve()
    tool = build_dir / "tools" / "kvpre" / "kvpre"
    if tool.exists():
        found["kvpre"] = tool
    return found


def _cmake_build() -> Path:
    given = os.environ.get("KVPRE32_BUILD_DIR")
    if given:
        return Path(given).resolve()
    if not (PROJECT / "CMakeLists.txt").exists():
        raise RuntimeError("kvpre32: the project's CMakeLists.txt is not beside python/; "
                           "set KVPRE32_BUILD_DIR to a build folder holding libKVPRE32.so, "
                           "libkvpre_policy.so and kvpre")
    build_dir = HERE / "build" / "cmake"
    configure = ["cmake", "-S", str(PROJECT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                 "-DKVPRE32_BUILD_TESTS=OFF", "-DKVPRE32_BUILD_BENCHMARKS=OFF"]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    if not (build_dir / "CMakeCache.txt").exists():
        subprocess.run(configure, check=True)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    subprocess.run(["cmake", "--build", str(build_dir), "-j", jobs, "--target", "KVPRE32", "kvpre_policy", "kvpre"],
                   check=True)
    return build_dir


class BuildWithNative(build_py):
    """build_py that first builds (or finds) the native files and copies them in."""

    def run(self) -> None:
        build_dir = _cmake_build()
        found = _built_files(build_dir)
        missing = [name for name in NATIVE_FILES if name not in found]
        if missing:
            raise RuntimeError(f"kvpre32: {', '.join(missing)} not found in {build_dir} "
                               "(kvpre needs libtiff-dev and libpng-dev)")
        target = HERE / "kvpre32" / "_native"
        target.mkdir(exist_ok=True)
        for name, source in found.items():
            shutil.copy2(source, target / name)
        super().run()


class NativeDistribution(Distribution):
    """Carries a native library: the wheel is for this platform, not pure Python."""

    def has_ext_modules(self) -> bool:
        return True


setup(cmdclass={"build_py": BuildWithNative}, distclass=NativeDistribution)
