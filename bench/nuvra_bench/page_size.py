"""Sizes of what the program ships: every built page file raw, with gzip -9 and with Brotli at its best
quality (as the asset table carries it, `brotli -c -q 11`), and the executable stripped of symbols."""

import gzip
import subprocess
import tempfile
from pathlib import Path

TOOL_TIMEOUT = 60


def _brotli(path: Path) -> int:
    return len(
        subprocess.run(["brotli", "-c", "-q", "11", str(path)], capture_output=True, check=True, timeout=TOOL_TIMEOUT)
        .stdout
    )


def page_sizes(dist: Path) -> dict[str, tuple[int, int, int]]:
    """Raw, gzip and Brotli size in bytes of each file under `dist`, by its path relative to `dist`."""
    files = sorted(path for path in dist.rglob("*") if path.is_file())
    if not files:
        raise AssertionError(f"{dist} holds no built page files")
    return {
        str(path.relative_to(dist)): (
            path.stat().st_size,
            len(gzip.compress(path.read_bytes(), compresslevel=9, mtime=0)),
            _brotli(path),
        )
        for path in files
    }


def stripped_size(executable: Path) -> int:
    """Size in bytes of `executable` once stripped of its symbols (a stripped copy; the file is left alone)."""
    with tempfile.TemporaryDirectory() as folder:
        copy = Path(folder) / executable.name
        subprocess.run(["strip", "-o", str(copy), str(executable)], check=True, capture_output=True,
                       timeout=TOOL_TIMEOUT)
        return copy.stat().st_size
