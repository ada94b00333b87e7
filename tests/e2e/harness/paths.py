"""Where the harness finds the project's tools and the program under test.

The build folder and the artifact folder can be changed by the runner (run --build-dir, --artifacts).
"""

from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[3]
DEV_SERVICE = REPOSITORY / "tools" / "dev-service" / "dev-service"
FAKE_NOTIFICATION_DAEMON = REPOSITORY / "tools" / "fake-notifications" / "fake-notification-daemon"
# The private session bus of every test and of the demo; the desktop adds its own service folder.
SESSION_BUS_CONFIG = REPOSITORY / "tests" / "private-session" / "session-bus.conf"
# Debian's interpreter: it has python3-dbus and python3-gi, which the notification server needs.
SYSTEM_PYTHON = "/usr/bin/python3"


class Settings:
    """Run-wide choices, set once by the runner before the tests load."""

    build_dir: Path = REPOSITORY / "build"
    artifacts_dir: Path = REPOSITORY / "build" / "e2e"
    # When true, tests that need a program that is not built are skipped instead of failing.
    allow_missing_program: bool = False
