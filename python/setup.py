"""Builds seqtrace._core from the library's sources in this source tree, so
that `pip install ./python` needs no installed library: only a C++17
compiler, Python's headers (python3-dev), pybind11's (pybind11-dev), numpy,
zlib and libbz2 (zlib1g-dev, libbz2-dev), and setuptools with wheel.

pip builds it offline from Debian's packages with

    pip install --no-build-isolation ./python

(--no-build-isolation: the build uses the setuptools, wheel and pybind11
already installed rather than fetching them). SEQTRACE_BUILD_JOBS sets how
many files compile at once (every core by default).
"""

import glob
import os
import re
import sys
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(seqtrace VERSION (\d+)\.(\d+)\.(\d+)", f.read())
    if match is None:
        sys.exit("setup.py: no project version in ../CMakeLists.txt: build from the source tree")
    return match.groups()


def version_header(folder, parts):
    """include/seqtrace/version.h as CMake makes it from version.h.in."""
    with open(os.path.join(ROOT, "include", "seqtrace", "version.h.in"), encoding="utf-8") as f:
        text = f.read()
    for name, value in zip(("MAJOR", "MINOR", "PATCH"), parts):
        text = text.replace(f"@PROJECT_VERSION_{name}@", value)
    text = text.replace("@PROJECT_VERSION@", ".".join(parts))
    os.makedirs(os.path.join(folder, "seqtrace"), exist_ok=True)
    path = os.path.join(folder, "seqtrace", "version.h")
    if not os.path.exists(path) or open(path, encoding="utf-8").read() != text:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def library_sources():
    """The library's sources, as CMakeLists.txt lists them in seqtrace_modules,
    with the default allocation services and the stand-in CTF codec."""
    found = sorted(glob.glob(os.path.join(ROOT, "src", "**", "*.cpp"), recursive=True))
    found += sorted(glob.glob(os.path.join(ROOT, "platform", "*.cpp")))
    if not found:
        sys.exit("setup.py: the library's sources are not beside python/: build from the source tree")
    return found


FLAGS = ["-std=c++17", "-fvisibility=hidden", "-fvisibility-inlines-hidden", "-g0", "-O2"]


class BuildExt(build_ext):
    """Compiles the library's sources, then the extension's, each file beside
    the others as make -j would, and links them into one module."""

    def build_extensions(self):
        generated = os.path.join(self.build_temp, "generated")
        version_header(generated, project_version())
        compiler = self.compiler
        jobs = int(os.environ.get("SEQTRACE_BUILD_JOBS") or os.cpu_count() or 1)

        def compile_all(sources, output_dir=None, macros=None, include_dirs=None, debug=0,
                        extra_preargs=None, extra_postargs=None, depends=None):
            macros, objects, extra_postargs, pp_opts, build = compiler._setup_compile(
                output_dir, macros, include_dirs, sources, depends, extra_postargs)
            cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)

            def one(obj):
                source, ext = build[obj]
                compiler._compile(obj, source, ext, cc_args, extra_postargs, pp_opts)

            with ThreadPoolExecutor(max(1, jobs)) as pool:
                list(pool.map(one, objects))
            return objects

        compiler.compile = compile_all
        # The library as its CMake build makes it: without exceptions or RTTI,
        # reading compressed traces through zlib and libbz2.
        library = compile_all(library_sources(), output_dir=os.path.join(self.build_temp, "library"),
                              macros=[("SEQTRACE_WITH_COMPRESSION", None)],
                              include_dirs=[os.path.join(ROOT, "include"), os.path.join(ROOT, "src"),
                                            generated],
                              extra_postargs=FLAGS + ["-fno-exceptions", "-fno-rtti"])
        # The module exports its entry point alone: the library's functions stay
        # inside it, never confused with another copy of the library in the process.
        exports = os.path.join(self.build_temp, "exports.map")
        with open(exports, "w", encoding="utf-8") as f:
            f.write("{ global: PyInit__core; local: *; };\n")
        for ext in self.extensions:
            ext.include_dirs.append(generated)
            ext.extra_link_args.append(f"-Wl,--version-script={exports}")
            ext.extra_objects = library + list(ext.extra_objects or [])
        super().build_extensions()


# The binding sees the library's public headers only.
extension = Extension(
    "seqtrace._core",
    sources=sorted(glob.glob(os.path.join("src", "*.cpp"))),
    include_dirs=[os.path.join(ROOT, "include")],
    libraries=["z", "bz2", "m"],
    language="c++",
    extra_compile_args=FLAGS,
)

setup(version=".".join(project_version()), ext_modules=[extension], cmdclass={"build_ext": BuildExt})
