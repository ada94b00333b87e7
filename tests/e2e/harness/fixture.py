"""The test case base: a private desktop with keyring, notification server and development service.

Each test gets a fresh desktop (its own HOME, XDG folders, bus, display) with, by default, an unlocked
keyring, the recording notification server and the development task service on port 3000 serving no
tasks. Class attributes change that. Logs of every process go to the artifacts folder under
logs/TEST-ID; screenshots under screenshots/.
"""

import shutil
import tempfile
import unittest
from pathlib import Path

from .dev_service import DevService
from .desktop import PrivateDesktop
from .keyring import Keyring
from .notifications import NotificationRecorder
from .paths import Settings
from .program import AutomatedProgram
from .webdriver import WebDriverService
from .x11 import Windows

PAGE_READY_TIMEOUT = 30


class DesktopTestCase(unittest.TestCase):
    # Overridden by test classes.
    session = "xvfb"  # or "gnome" (mutter with XWayland) or "gnome-wayland-only" (mutter, no X)
    screen = "1280x800"
    window_manager = False
    keyring_mode: str | None = "unlocked"  # "unlocked", "locked" or None (no Secret Service at all)
    record_notifications = True
    notification_capabilities = "body,body-markup"
    activatable_services: tuple[str, ...] = ()

    def setUp(self) -> None:
        self.artifacts = Settings.artifacts_dir / "logs" / self.id()
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        root = Path(tempfile.mkdtemp(prefix="nuvra-e2e-"))
        self.addCleanup(shutil.rmtree, root, True)

        self.desktop = PrivateDesktop(root, self.artifacts)
        self.addCleanup(self.desktop.stop)
        self.desktop.start(window_manager=self.window_manager, activatable_services=self.activatable_services,
                           session=self.session, screen=self.screen)
        self.windows = Windows(self.desktop)
        self.keyring = Keyring(self.desktop)
        if self.keyring_mode == "locked":
            # A login keyring with a password exists, but this session never unlocked it.
            self.keyring.start(unlocked=True)
            self.keyring.stop()
            self.keyring.start(unlocked=False)
        elif self.keyring_mode == "unlocked":
            self.keyring.start(unlocked=True)
        self.notifications = (
            NotificationRecorder(self.desktop, self.notification_capabilities) if self.record_notifications else None
        )
        self.service = DevService(self.desktop)
        self._driver: WebDriverService | None = None
        self._runs = 0

    # --- the program ----------------------------------------------------------------------------------

    def start_program(self) -> AutomatedProgram:
        """Starts the automation build under WebKitWebDriver and waits until its page has drawn."""
        if self._driver is None:
            self._driver = WebDriverService(self.desktop.spawn)
        self._runs += 1
        program = AutomatedProgram(self.desktop, self._driver, self._runs)
        self.addCleanup(program.stop)
        program.session.wait_for(".app-shell", timeout=PAGE_READY_TIMEOUT)
        return program

    # --- evidence -------------------------------------------------------------------------------------

    def save_screen(self, name: str) -> Path:
        """The whole X screen, for what lies outside the page (window frame, stacking)."""
        return self.desktop.screenshot(Settings.artifacts_dir / "screenshots" / f"{name}.png")

    def save_window(self, program: AutomatedProgram, name: str) -> Path:
        """The window's content, the page as the user sees it, at the window's current size."""
        return self.desktop.screenshot(Settings.artifacts_dir / "screenshots" / f"{name}.png", program.window())
