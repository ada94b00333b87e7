"""Builds the naive engine floor with g++ and pkg-config, outside the project's own build."""

import subprocess
from pathlib import Path

FLOOR_FOLDER = Path(__file__).resolve().parents[1] / "naive-floor"
FLOOR_SOURCE = FLOOR_FOLDER / "floor.cc"
FLOOR_PAGE = FLOOR_FOLDER / "page"
PACKAGES = ("webkit2gtk-4.1", "gtk+-3.0")
BUILD_TIMEOUT = 300


def build_floor(output_folder: Path) -> Path:
    """Compiles the floor into `output_folder` and answers the executable's path."""
    output_folder.mkdir(parents=True, exist_ok=True)
    flags = subprocess.run(
        ["pkg-config", "--cflags", "--libs", *PACKAGES], capture_output=True, text=True, check=True, timeout=30
    ).stdout.split()
    binary = output_folder / "naive-floor"
    compiled = subprocess.run(
        ["g++", "-std=c++20", "-O2", "-o", str(binary), str(FLOOR_SOURCE), *flags],
        capture_output=True,
        text=True,
        timeout=BUILD_TIMEOUT,
    )
    if compiled.returncode != 0:
        raise AssertionError(f"the naive floor does not compile:\n{compiled.stderr}")
    return binary
