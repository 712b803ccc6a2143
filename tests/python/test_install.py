"""The package as its users get it, each run in a python3 of its own: from
the checkout (the README's example), installed by cmake --install, installed
by pip into a virtual environment as the manual says, and pointed at a
library by QDX5120_LIBRARY."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, List

import pytest

import qdx5120
from conftest import DEMO_INI, SOURCE_DIR

BUILD_DIR = Path(os.environ.get("QDX_BUILD_DIR", SOURCE_DIR / "build"))
SANITIZED = os.environ.get("QDX_SANITIZE") == "1"
CLEARED = ("QDX5120_LIBRARY", "QDX5120_TOOL", "LD_LIBRARY_PATH", "PYTHONPATH", "CH365_SIM_CONFIG")


def run_python(args: List[str], env: Dict[str, str], cwd: Path) -> subprocess.CompletedProcess[str]:
    full = {k: v for k, v in os.environ.items() if k not in CLEARED}
    full.update(env)
    result = subprocess.run([sys.executable, "-B", *args], env=full, cwd=cwd,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result


def install_build(prefix: Path) -> Path:
    """cmake --install of this build into prefix; the folder that holds the
    installed package."""
    cmake = os.environ.get("QDX_CMAKE", "cmake")
    for component in ("runtime", "tools", "python"):
        install = subprocess.run([cmake, "--install", str(BUILD_DIR), "--prefix", str(prefix),
                                  "--component", component], capture_output=True, text=True, timeout=120)
        assert install.returncode == 0, install.stderr
    return prefix / "lib" / "python3" / "dist-packages"


@pytest.fixture
def demo_ini(tmp_path: Path) -> str:
    """The demo cards, with their EEPROM images kept in tmp_path.  Card 0's
    EEPROM answers a read at once, so a busy machine can't make a read miss
    the library's 10 ms limit."""
    text = re.sub(r"^(\[card\.0\].*)$", r"\1\neeprom_read_us = 0", DEMO_INI.read_text(), count=1, flags=re.M)
    ini = tmp_path / "demo.ini"
    ini.write_text(text)
    return str(ini)


def test_readme_example_runs_on_the_demo_cards(tmp_path: Path, demo_ini: str) -> None:
    example = (SOURCE_DIR / "examples" / "first_steps.py").read_text()
    assert f"```python\n{example}```" in (SOURCE_DIR / "README.md").read_text()
    env = {"PYTHONPATH": str(SOURCE_DIR / "python"), "CH365_SIM_CONFIG": demo_ini}
    if BUILD_DIR != SOURCE_DIR / "build":
        # Any other build is not the one the checkout finds by itself.
        env["QDX5120_LIBRARY"] = os.environ["QDX5120_LIBRARY"]
    lines = run_python([str(SOURCE_DIR / "examples" / "first_steps.py")], env, tmp_path).stdout.splitlines()
    assert lines[:4] == ["0 5120E6B1 QDX5120", "1 5120E6B1 QDX5120", "2 5130E6B1 another model",
                         "serial number SIM0001 name QDX5120 inputs FFFF0000"]
    assert lines[4].startswith("counter 0: ")


SHOW = ("import qdx5120; print(qdx5120.library_path());"
        "print([c.index for c in qdx5120.cards()]);"
        "card = qdx5120.open(0); print(card.serial); card.close()")


@pytest.mark.skipif(SANITIZED, reason="the normal build checks the install; the sanitizer build is not installed")
def test_installed_package_loads_the_library_of_its_installation(tmp_path: Path, demo_ini: str) -> None:
    prefix = tmp_path / "prefix"
    package = install_build(prefix) / "qdx5120"
    assert (package / "py.typed").exists()
    out = run_python(["-c", SHOW], {"PYTHONPATH": str(package.parent), "CH365_SIM_CONFIG": demo_ini},
                     tmp_path).stdout.splitlines()
    assert Path(out[0]).resolve() == (prefix / "lib" / "libqdx5120.so.1").resolve()
    assert out[1:] == ["[0, 1, 2]", "SIM0001"]


# The manual's commands for pip on Debian 12, whose system Python is
# externally managed: a virtual environment, and nothing downloaded.
VENV_COMMANDS = [
    "python3 -m venv --system-site-packages ~/venv/qdx5120",
    "~/venv/qdx5120/bin/pip install --no-build-isolation --no-index ./python",
    "CH365_SIM_CONFIG=sim/demo.ini QDX5120_LIBRARY=build/bin ~/venv/qdx5120/bin/python3 examples/first_steps.py",
]


@pytest.mark.skipif(SANITIZED, reason="the normal build checks the install; the sanitizer build is not installed")
def test_readme_pip_install_into_a_virtual_environment(tmp_path: Path, demo_ini: str) -> None:
    """The manual's commands, word for word, in a copy of the checkout (pip
    builds in the source folder) with this build's library, as a user whose
    home folder is tmp_path.  pip's own configuration is left out, as on a
    fresh station, and this machine's python3 is the Debian one the tests run
    with."""
    page = (SOURCE_DIR / "docs" / "python.md").read_text()
    assert "".join(f"    {command}\n" for command in VENV_COMMANDS) in page
    checkout = tmp_path / "checkout"
    shutil.copytree(SOURCE_DIR / "python", checkout / "python", ignore=shutil.ignore_patterns(
        "__pycache__", "build", "*.egg-info"))
    shutil.copytree(SOURCE_DIR / "examples", checkout / "examples")
    shutil.copy(SOURCE_DIR / "CMakeLists.txt", checkout / "CMakeLists.txt")
    (checkout / "sim").mkdir()
    shutil.copy(demo_ini, checkout / "sim" / "demo.ini")
    (checkout / "build").symlink_to(BUILD_DIR)
    home = tmp_path / "home"
    home.mkdir()
    env = {k: v for k, v in os.environ.items() if k not in CLEARED and not k.startswith("PIP_")}
    env.update(HOME=str(home), PATH=f"{Path(sys.executable).parent}:/usr/bin:/bin", PIP_CONFIG_FILE=os.devnull)
    for command in VENV_COMMANDS:
        result = subprocess.run(["bash", "-c", command], env=env, cwd=checkout,
                                capture_output=True, text=True, timeout=300)
        assert result.returncode == 0, f"{command}\n{result.stdout}\n{result.stderr}"
    lines = result.stdout.splitlines()
    assert lines[:4] == ["0 5120E6B1 QDX5120", "1 5120E6B1 QDX5120", "2 5130E6B1 another model",
                         "serial number SIM0001 name QDX5120 inputs FFFF0000"]
    where = subprocess.run([str(home / "venv" / "qdx5120" / "bin" / "python3"), "-c",
                            "import qdx5120; print(qdx5120.__file__); print(qdx5120.__version__)"],
                           env=env, cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert Path(where.stdout.splitlines()[0]).is_relative_to(home / "venv" / "qdx5120"), where.stderr
    assert where.stdout.splitlines()[1] == project_version()


def test_library_variable_names_the_file_or_its_folder(tmp_path: Path, demo_ini: str) -> None:
    library = Path(os.environ["QDX5120_LIBRARY"])
    for named in (library, library.parent):
        out = run_python(["-c", SHOW], {"PYTHONPATH": str(SOURCE_DIR / "python"), "CH365_SIM_CONFIG": demo_ini,
                                        "QDX5120_LIBRARY": str(named)}, tmp_path).stdout.splitlines()
        assert Path(out[0]).resolve() == library.resolve()
        assert out[1:] == ["[0, 1, 2]", "SIM0001"]


def test_missing_library_is_reported_on_first_use(tmp_path: Path) -> None:
    code = ("import qdx5120\n"
            "try:\n    qdx5120.cards()\n"
            "except qdx5120.LibraryNotFoundError as e:\n    print(e)\n")
    out = run_python(["-c", code], {"PYTHONPATH": str(SOURCE_DIR / "python"),
                                    "QDX5120_LIBRARY": str(tmp_path / "nowhere.so")}, tmp_path).stdout
    assert out.startswith("cannot load libqdx5120.so.1 (set QDX5120_LIBRARY to its path): ")
    assert str(tmp_path / "nowhere.so") in out


def project_version() -> str:
    project = re.search(r"project\(qdx5120 VERSION ([0-9.]+)", (SOURCE_DIR / "CMakeLists.txt").read_text())
    assert project
    return project.group(1)


def test_package_version_is_the_project_version(tmp_path: Path) -> None:
    """The version is written once, in the root CMakeLists.txt: the package in
    the checkout, the installed one (cmake --install) and pip's build (see the
    test above) take it from there."""
    pyproject = (SOURCE_DIR / "python" / "pyproject.toml").read_text()
    assert re.search(r'^dynamic = \["version"\]', pyproject, re.M)
    assert not re.search(r"^version =", pyproject, re.M)
    assert qdx5120.__version__ == project_version()
    package = install_build(tmp_path / "prefix")
    out = run_python(["-c", "import qdx5120; print(qdx5120.__version__, qdx5120.__file__)"],
                     {"PYTHONPATH": str(package)}, tmp_path).stdout.split()
    assert out[0] == project_version()
    assert Path(out[1]).is_relative_to(package)
