"""The package's version: the project's, written once, as ``project(qdx5120
VERSION ...)`` in the root CMakeLists.txt.  Looked up when
``qdx5120.__version__`` is first read, so that importing the package stays
light.

Where it is read, first match wins:

1. ``_install.py``, which ``cmake --install`` writes beside the package;
2. a source checkout: the root CMakeLists.txt of the checkout the package is
   imported from;
3. the metadata of a package installed by pip (whose build reads the same
   CMakeLists.txt, see ``python/setup.py``).
"""

from __future__ import annotations

import importlib
import os
import re

_PROJECT = re.compile(r"project\(qdx5120 VERSION ([0-9][0-9.]*)")


def project_version() -> str:
    try:
        version: str = importlib.import_module("._install", __package__).VERSION  # by cmake --install
        return version
    except ImportError:
        pass
    root = os.path.join(os.path.dirname(os.path.realpath(__file__)), os.pardir, os.pardir)
    try:
        with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
            found = _PROJECT.search(f.read())
        if found:
            return found.group(1)
    except OSError:
        pass
    from importlib import metadata

    return metadata.version("qdx5120")
