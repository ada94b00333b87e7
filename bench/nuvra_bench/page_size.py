"""The page's size as the asset table carries it: every built page file compressed with Brotli at its
best quality, as `brotli -c -q 11` does."""

import subprocess
from pathlib import Path

BROTLI_TIMEOUT = 60


def brotli_sizes(dist: Path) -> dict[str, int]:
    """Compressed size in bytes of each file under `dist`, by its path relative to `dist`."""
    files = sorted(path for path in dist.rglob("*") if path.is_file())
    if not files:
        raise AssertionError(f"{dist} holds no built page files")
    return {
        str(path.relative_to(dist)): len(
            subprocess.run(
                ["brotli", "-c", "-q", "11", str(path)], capture_output=True, check=True, timeout=BROTLI_TIMEOUT
            ).stdout
        )
        for path in files
    }
