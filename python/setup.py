# The package's version is the project's: project(qdx5120 VERSION ...) in the
# root CMakeLists.txt, one folder up (pip builds the package in place).
import re
from pathlib import Path

from setuptools import setup

_cmake = (Path(__file__).resolve().parent.parent / "CMakeLists.txt").read_text(encoding="utf-8")
setup(version=re.search(r"project\(qdx5120 VERSION ([0-9][0-9.]*)", _cmake).group(1))
