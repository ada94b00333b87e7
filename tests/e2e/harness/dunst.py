"""dunst, a notification server people run, on a private desktop, with what it received recorded.

dunst runs with Debian's own configuration (/etc/xdg/dunst/dunstrc: markup on, icons looked up in the
Adwaita theme and the hicolor theme it inherits) and one rule more, whose script records what dunst
made of each notification from its DUNST_* variables: the app name, the summary, the body, the desktop
entry and the file it resolved the icon to. The program's files are installed into a prefix of the
desktop's own (`cmake --install`), which stands for /usr: the prefix's hicolor theme holds the theme's
index beside the program's icons, as /usr/share/icons/hicolor does on an installed system.
"""

import json
import shutil
import subprocess
from pathlib import Path

from .desktop import PrivateDesktop
from .paths import SYSTEM_PYTHON, Settings
from .waiting import WaitTimeout, wait_until

HICOLOR_INDEX = Path("/usr/share/icons/hicolor/index.theme")
DEBIAN_CONFIG = Path("/etc/xdg/dunst/dunstrc")

RECORDING_RULE = """
[record]
summary = "*"
script = {script}
"""

RECORDER = """#!{python}
# Appends what dunst received for one notification to the log, as one JSON line.
import json
import os

with open({log!r}, "a", encoding="utf-8") as log:
    log.write(json.dumps({{k: v for k, v in os.environ.items() if k.startswith("DUNST_")}}) + "\\n")
"""


def install_program(desktop: PrivateDesktop) -> Path:
    """Installs the built program's files under the desktop's folder; answers the prefix's share folder."""
    prefix = desktop.root / "usr"
    subprocess.run(["cmake", "--install", str(Settings.build_dir), "--prefix", str(prefix)], check=True,
                   capture_output=True, timeout=60)
    shutil.copy(HICOLOR_INDEX, prefix / "share" / "icons" / "hicolor")
    return prefix / "share"


class DunstServer:
    def __init__(self, desktop: PrivateDesktop):
        self.log_path = desktop.root / "dunst.jsonl"
        self.log_path.touch()
        recorder = desktop.root / "record-notification"
        recorder.write_text(RECORDER.format(python=SYSTEM_PYTHON, log=str(self.log_path)))
        recorder.chmod(0o755)
        config = desktop.root / "dunstrc"
        config.write_text(DEBIAN_CONFIG.read_text() + RECORDING_RULE.format(script=recorder))
        share = install_program(desktop)
        env = dict(desktop.env, XDG_DATA_DIRS=f"{share}:/usr/share")
        self.process = desktop.spawn("dunst", ["dunst", "-config", str(config)], env=env)
        wait_until(lambda: self._serving(desktop), 15, "dunst to own org.freedesktop.Notifications")

    def _serving(self, desktop: PrivateDesktop) -> bool:
        if not self.process.running():
            raise AssertionError(f"dunst ended with code {self.process.exit_code()}:\n{self.process.errors()}")
        answer = desktop.run_tool(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                   "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                   "org.freedesktop.Notifications"])
        return "true" in answer

    def records(self) -> list[dict]:
        """What dunst received, one dict of DUNST_* variables per notification, oldest first."""
        lines = self.log_path.read_text(encoding="utf-8").splitlines()
        return [json.loads(line) for line in lines if line.strip()]

    def wait_for_count(self, count: int, timeout: float = 15) -> list[dict]:
        try:
            wait_until(lambda: len(self.records()) >= count, timeout, f"{count} notification(s) in dunst")
        except WaitTimeout as failure:
            raise WaitTimeout(f"{failure}; received: {self.records()}") from None
        return self.records()
