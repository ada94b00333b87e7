"""GNOME's compositor, mutter, run headless as a private Wayland session.

Two kinds of session, as people have them:
  - "gnome": Wayland with XWayland, as a GNOME session starts it; both WAYLAND_DISPLAY and DISPLAY are
    set, and the X server asks for the authority file mutter leaves in the runtime folder;
  - "gnome-wayland-only": Wayland alone (--no-x11); only WAYLAND_DISPLAY is set.
mutter draws on a virtual monitor of the size asked for. It needs the desktop's session
bus, so the bus is started before it.
"""

import os
import re
import stat
from pathlib import Path

from .processes import ManagedProcess
from .waiting import wait_until

SESSIONS = ("gnome", "gnome-wayland-only")
WAYLAND_NAME = "wayland-nuvra"
X11_SOCKET_FOLDER = Path("/tmp/.X11-unix")
STARTUP_TIMEOUT = 30


def ensure_x11_socket_folder() -> None:
    """XWayland's sockets go in /tmp/.X11-unix, which mutter accepts only as every X server and systemd
    make it: world-writable with the sticky bit (1777). Where systemd does not make it at boot (a
    container, a chroot), mutter creates it itself under the umask (1755) and then refuses it on every
    later start. Made, or set right when this user owns it; otherwise the test says what to do."""
    try:
        X11_SOCKET_FOLDER.mkdir()
        X11_SOCKET_FOLDER.chmod(0o1777)
    except FileExistsError:
        info = X11_SOCKET_FOLDER.lstat()
        if stat.S_IMODE(info.st_mode) & 0o1022 == 0o1022:
            return
        if info.st_uid != os.geteuid():
            raise AssertionError(f"{X11_SOCKET_FOLDER} must have mode 1777 for XWayland; as root: "
                                 f"chmod 1777 {X11_SOCKET_FOLDER}") from None
        X11_SOCKET_FOLDER.chmod(0o1777)


def start_mutter(spawn, env: dict[str, str], runtime_dir: Path, session: str,
                 monitor: str) -> tuple[ManagedProcess, dict]:
    """Starts mutter for `session` on a monitor of `monitor` pixels (WIDTHxHEIGHT) through `spawn` (the
    desktop's); answers the process and the variables that reach it (WAYLAND_DISPLAY, and DISPLAY and
    XAUTHORITY with XWayland) once clients can connect."""
    if session not in SESSIONS:
        raise ValueError(f"unknown session {session!r}; one of {SESSIONS}")
    xwayland = session == "gnome"
    argv = ["mutter", "--headless", "--wayland", "--virtual-monitor", monitor, f"--wayland-display={WAYLAND_NAME}"]
    if xwayland:
        ensure_x11_socket_folder()
    else:
        argv.append("--no-x11")
    process = spawn("mutter", argv, env=env)
    reached = {"WAYLAND_DISPLAY": WAYLAND_NAME}
    if xwayland:
        log = process.wait_for_output("Using public X11 display", STARTUP_TIMEOUT, in_errors=True)
        reached["DISPLAY"] = re.search(r"Using public X11 display (:\d+)", log).group(1)
        authority = wait_until(lambda: sorted(runtime_dir.glob(".mutter-Xwaylandauth.*")), STARTUP_TIMEOUT,
                               "mutter's X authority file")
        reached["XAUTHORITY"] = str(authority[0])
    else:
        process.wait_for_output("Using Wayland display name", STARTUP_TIMEOUT, in_errors=True)
    return process, reached
