"""A private desktop session for one test: its own folders, session bus and X display.

Nothing the program under test touches is shared with the machine or with another test:
  - HOME and the XDG data, cache, config and runtime folders are fresh folders (mode 0700);
  - a private D-Bus session bus whose only activatable services are the ones a test asks for, so a
    missing keyring stays missing instead of being started on demand;
  - an Xvfb display that Xvfb picks itself (-displayfd), 1280x800 unless asked, no TCP; or, when asked, headless
    mutter as a GNOME Wayland session, with or without XWayland (mutter.py);
  - optionally openbox on Xvfb, for the stacking checks that need a window manager.
The keyring and the notification server are started separately (keyring.py, notifications.py),
because tests stop, replace and omit them.
"""

import os
import select
import shutil
import subprocess
import time
from pathlib import Path

from .mutter import start_mutter
from .paths import SESSION_BUS_CONFIG
from .processes import ManagedProcess
from .waiting import wait_until

SCREEN = "1280x800"
SYSTEM_SERVICE_DIR = Path("/usr/share/dbus-1/services")
# Passed through from the runner's environment; everything else starts empty.
INHERITED_VARIABLES = ("PATH", "TZ", "LD_LIBRARY_PATH")

# The shared private bus, with the services a test asks for; it listens in the desktop's own folder.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>{shared}</include>
  <servicedir>{services}</servicedir>
</busconfig>
"""


def _private_folder(path: Path) -> Path:
    path.mkdir(parents=True, exist_ok=True)
    path.chmod(0o700)
    return path


class PrivateDesktop:
    def __init__(self, root: Path, log_dir: Path):
        self.root = _private_folder(root)
        self.log_dir = log_dir
        self.home = _private_folder(root / "home")
        self.data_home = _private_folder(self.home / ".local" / "share")
        self.cache_home = _private_folder(self.home / ".cache")
        self.config_home = _private_folder(self.home / ".config")
        self.runtime_dir = _private_folder(root / "runtime")
        self._bus_dir = _private_folder(root / "bus")
        self._service_dir = _private_folder(self._bus_dir / "services")
        self._processes: list[ManagedProcess] = []
        self.display: str | None = None
        self.display_server: ManagedProcess | None = None
        self.env = {name: os.environ[name] for name in INHERITED_VARIABLES if name in os.environ}
        self.env.update(
            HOME=str(self.home),
            XDG_DATA_HOME=str(self.data_home),
            XDG_CACHE_HOME=str(self.cache_home),
            XDG_CONFIG_HOME=str(self.config_home),
            XDG_RUNTIME_DIR=str(self.runtime_dir),
            LANG="C.UTF-8",
            # GTK on X11 only; no accessibility bus, no dconf: neither exists on the private bus.
            GDK_BACKEND="x11",
            NO_AT_BRIDGE="1",
            GSETTINGS_BACKEND="memory",
        )

    # --- lifecycle --------------------------------------------------------------------------------

    def start(self, window_manager: bool = False, activatable_services: tuple[str, ...] = (),
              shared_display: dict[str, str] | None = None, session: str = "xvfb", screen: str = SCREEN) -> None:
        """Starts the bus and the display (and openbox when asked).

        activatable_services names D-Bus service files of the system (for example
        "org.gnome.keyring.SystemPrompter") that the private bus may start on demand.
        shared_display, the variables of a display that already runs (see user_display), puts the
        windows there instead of on a new Xvfb display.
        session "gnome" or "gnome-wayland-only" runs headless mutter instead of Xvfb (mutter.py).
        screen is the size of the screen (or of mutter's monitor), WIDTHxHEIGHT in pixels.
        """
        if session != "xvfb":
            self._start_compositor(activatable_services, session, screen)
            return
        # The display first: services the bus starts on demand (a keyring prompt) inherit its DISPLAY.
        if shared_display:
            self.env.update(shared_display)
            self.display = shared_display.get("DISPLAY") or shared_display.get("WAYLAND_DISPLAY")
        else:
            self._start_display(screen)
        self._start_bus(activatable_services)
        if window_manager:
            self._start_window_manager()

    def stop(self) -> None:
        """Stops every process the desktop started, newest first."""
        for process in reversed(self._processes):
            process.stop()
        self._processes.clear()

    def spawn(self, name: str, argv: list[str], env: dict[str, str] | None = None, **options) -> ManagedProcess:
        """Starts a process in this desktop; it is stopped with the desktop."""
        process = ManagedProcess(name, argv, env or self.env, self.log_dir, **options)
        self._processes.append(process)
        return process

    def forget(self, process: ManagedProcess) -> None:
        """Stops `process` now instead of with the desktop."""
        process.stop()
        if process in self._processes:
            self._processes.remove(process)

    @staticmethod
    def user_display() -> dict[str, str]:
        """The variables that reach the user's own display from a private desktop: X11 where there is
        an X server (XWayland included), otherwise Wayland by the socket's full path, as the private
        desktop's runtime folder holds no socket."""
        if os.environ.get("DISPLAY"):
            shared = {"DISPLAY": os.environ["DISPLAY"]}
            if os.environ.get("XAUTHORITY"):
                shared["XAUTHORITY"] = os.environ["XAUTHORITY"]
            return shared
        socket = Path(os.environ.get("XDG_RUNTIME_DIR", "/nonexistent"), os.environ.get("WAYLAND_DISPLAY", ""))
        return {"WAYLAND_DISPLAY": str(socket), "GDK_BACKEND": "wayland"}

    # --- parts --------------------------------------------------------------------------------------

    def _start_bus(self, activatable_services: tuple[str, ...]) -> None:
        for name in activatable_services:
            shutil.copy(SYSTEM_SERVICE_DIR / f"{name}.service", self._service_dir)
        config = self._bus_dir / "session.conf"
        config.write_text(BUS_CONFIG.format(shared=SESSION_BUS_CONFIG, services=self._service_dir))
        bus = self.spawn("dbus-daemon", ["dbus-daemon", f"--config-file={config}", f"--address=unix:dir={self._bus_dir}",
                                         "--nofork", "--print-address=1"])
        address = bus.wait_for_output("unix:", timeout=10).strip().splitlines()[0]
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_compositor(self, activatable_services: tuple[str, ...], session: str, screen: str) -> None:
        """mutter needs the session bus, so the bus comes first; then the services it starts on demand
        are told where the compositor is. The program chooses its toolkit backend itself here, as on a
        user's desktop: GDK_BACKEND is not set."""
        del self.env["GDK_BACKEND"]
        self._start_bus(activatable_services)
        self.display_server, reached = start_mutter(self.spawn, self.env, self.runtime_dir, session, screen)
        self.env.update(reached)
        self.display = reached.get("DISPLAY")
        self.run_tool(["dbus-update-activation-environment", *(f"{name}={value}" for name, value in reached.items())])

    def _start_display(self, screen: str) -> None:
        read_end, write_end = os.pipe()
        try:
            self.display_server = self.spawn(
                "xvfb",
                # -noreset: Xvfb writes the display number again at each reset, and the pipe is closed then.
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{screen}x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,),
            )
            os.close(write_end)
            number = self._read_line(read_end, timeout=15)
        finally:
            os.close(read_end)
        if not number:
            raise AssertionError("Xvfb did not report a display within 15 s")
        self.display = f":{number}"
        self.env["DISPLAY"] = self.display

    @staticmethod
    def _read_line(descriptor: int, timeout: float) -> str:
        """One line from a pipe, or what came before the time-out or the end of the pipe."""
        deadline = time.monotonic() + timeout
        received = b""
        while not received.endswith(b"\n"):
            ready, _, _ = select.select([descriptor], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(descriptor, 32) if ready else b""
            if not chunk:
                break
            received += chunk
        return received.decode().strip()

    def _start_window_manager(self) -> None:
        self.spawn("openbox", ["openbox", "--sm-disable"])
        wait_until(
            lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run_tool(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]),
            10,
            "openbox to manage the screen",
        )

    # --- tools --------------------------------------------------------------------------------------

    def run_tool(self, argv: list[str], timeout: float = 10, check: bool = True) -> str:
        """Runs a short command-line tool in this desktop and answers its standard output."""
        completed = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and completed.returncode != 0:
            raise AssertionError(f"{' '.join(argv)} failed ({completed.returncode}): {completed.stderr.strip()}")
        return completed.stdout

    def screenshot(self, path: Path, window: int | None = None) -> Path:
        """The whole X screen, or one window's content, as a PNG file."""
        path.parent.mkdir(parents=True, exist_ok=True)
        self.run_tool(["import", "-window", "root" if window is None else str(window), str(path)], timeout=20)
        return path
