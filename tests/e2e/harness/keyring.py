"""gnome-keyring's Secret Service on a private desktop: unlocked, locked, or absent.

`unlocked` creates (or opens) the login keyring with a password given on standard input, as a login
session does. `locked` runs the daemon over an existing login keyring without unlocking it: storing a
secret then needs a prompt, which blocks as long as nobody answers it.
"""

import shutil

import dbus

from .desktop import PrivateDesktop
from .processes import ManagedProcess
from .waiting import wait_until

SECRETS_BUS_NAME = "org.freedesktop.secrets"
PASSWORD = "nuvra-e2e-keyring"
PROMPTER_SERVICES = ("org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter")


class Keyring:
    def __init__(self, desktop: PrivateDesktop):
        self._desktop = desktop
        self._process: ManagedProcess | None = None

    @property
    def folder(self):
        return self._desktop.data_home / "keyrings"

    def start(self, unlocked: bool = True) -> None:
        argv = ["gnome-keyring-daemon", "--foreground", "--components=secrets"]
        if unlocked:
            argv.append("--unlock")
        self._process = self._desktop.spawn(
            "gnome-keyring", argv, stdin_text=PASSWORD if unlocked else None
        )
        wait_until(self._owns_bus_name, 15, "gnome-keyring to own org.freedesktop.secrets")
        if unlocked:
            wait_until(lambda: (self.folder / "login.keyring").exists(), 10, "the login keyring file")

    def stop(self) -> None:
        if self._process is not None:
            self._desktop.forget(self._process)
            self._process = None
        wait_until(lambda: not self._owns_bus_name(), 10, "org.freedesktop.secrets to be released")

    def item_labels(self) -> list[str]:
        """The labels of every item in every collection of the running keyring."""
        bus = dbus.bus.BusConnection(self._desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        try:
            properties = "org.freedesktop.DBus.Properties"
            service = bus.get_object(SECRETS_BUS_NAME, "/org/freedesktop/secrets")
            labels = []
            for collection in service.Get("org.freedesktop.Secret.Service", "Collections", dbus_interface=properties):
                items = bus.get_object(SECRETS_BUS_NAME, collection).Get(
                    "org.freedesktop.Secret.Collection", "Items", dbus_interface=properties)
                for item in items:
                    labels.append(str(bus.get_object(SECRETS_BUS_NAME, item).Get(
                        "org.freedesktop.Secret.Item", "Label", dbus_interface=properties)))
            return labels
        finally:
            bus.close()

    def forget_all_secrets(self) -> None:
        """Deletes the keyring files: a later daemon starts with a new, empty login keyring."""
        if self._process is not None:
            raise AssertionError("stop the keyring before deleting its files")
        shutil.rmtree(self.folder, ignore_errors=True)

    def _owns_bus_name(self) -> bool:
        if self._process is not None and not self._process.running():
            raise AssertionError(f"gnome-keyring-daemon ended: {self._process.errors()}")
        bus = dbus.bus.BusConnection(self._desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        try:
            return bool(bus.name_has_owner(SECRETS_BUS_NAME))
        finally:
            bus.close()
