"""The program's window as the X server sees it: finding, focusing, inspecting and closing it.

xdotool, xprop and xwininfo do most of the work. Closing sends the window a WM_DELETE_WINDOW client
message through libX11, which is what a window manager does when the user clicks the close button,
and works with or without a window manager.
"""

import ctypes
import os
import re

from .desktop import PrivateDesktop
from .waiting import wait_until

_CLIENT_MESSAGE = 33


class _ClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessageEvent), ("padding", ctypes.c_long * 24)]


def _libx11() -> ctypes.CDLL:
    library = ctypes.CDLL("libX11.so.6")
    library.XOpenDisplay.argtypes = [ctypes.c_char_p]
    library.XOpenDisplay.restype = ctypes.c_void_p
    library.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    library.XInternAtom.restype = ctypes.c_ulong
    library.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    library.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    library.XFlush.argtypes = [ctypes.c_void_p]
    library.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return library


def exact_title(title: str) -> str:
    """A title pattern that matches `title` and nothing else."""
    return "^" + re.sub(r"([.^$*+?()\[\]{}|\\])", r"\\\1", title) + "$"


class Windows:
    def __init__(self, desktop: PrivateDesktop):
        self._desktop = desktop

    def find(self, title_pattern: str, wm_class: str | None = None) -> list[int]:
        """Visible top-level windows whose title matches the regular expression `title_pattern`; with
        `wm_class`, only those whose WM_CLASS class name it is. The title alone can name more than the
        program's window: mutter 44 and later draw each frame in a window of their own frames client
        (mutter-x11-frames), titled as the window it frames."""
        output = self._desktop.run_tool(["xdotool", "search", "--onlyvisible", "--name", title_pattern], check=False)
        found = [int(line) for line in output.split()]
        if wm_class is not None:
            found = [window for window in found if self.wm_class(window)[1:] == (wm_class,)]
        return found

    def wait_for(self, title_pattern: str, timeout: float = 30, wm_class: str | None = None) -> int:
        """The one visible window whose title matches `title_pattern` (and of class `wm_class`, when
        given), once it is mapped."""
        described = f"a window titled {title_pattern!r}" + (f" of class {wm_class!r}" if wm_class else "")
        found = wait_until(lambda: self.find(title_pattern, wm_class), timeout, described)
        if len(found) != 1:
            raise AssertionError(f"expected one window titled {title_pattern!r}"
                                 f"{f' of class {wm_class!r}' if wm_class else ''}, found {len(found)}")
        return found[0]

    def net_wm_state(self, window: int) -> list[str]:
        """The atoms of _NET_WM_STATE (for example _NET_WM_STATE_ABOVE)."""
        output = self._desktop.run_tool(["xprop", "-id", str(window), "_NET_WM_STATE"])
        _, _, atoms = output.partition("=")
        return [atom.strip() for atom in atoms.split(",") if atom.strip()]

    def wm_class(self, window: int) -> tuple[str, ...]:
        """WM_CLASS: the instance name and the class name (none of a window gone meanwhile)."""
        output = self._desktop.run_tool(["xprop", "-id", str(window), "WM_CLASS"], check=False)
        return tuple(re.findall(r'"([^"]*)"', output))

    def icon_sizes(self, window: int) -> list[tuple[int, int]]:
        """The sizes of the pictures in _NET_WM_ICON, in the order the window lists them."""
        output = self._desktop.run_tool(["xprop", "-id", str(window), "_NET_WM_ICON"])
        return [(int(width), int(height)) for width, height in re.findall(r"Icon \((\d+) x (\d+)\)", output)]

    def size_hints(self, window: int) -> str:
        """WM_NORMAL_HINTS as xprop prints it (holds "program specified minimum size: W by H")."""
        return self._desktop.run_tool(["xprop", "-id", str(window), "WM_NORMAL_HINTS"])

    def minimum_size(self, window: int) -> tuple[int, int] | None:
        match = re.search(r"minimum size: (\d+) by (\d+)", self.size_hints(window))
        return (int(match.group(1)), int(match.group(2))) if match else None

    def size(self, window: int) -> tuple[int, int]:
        """Width and height of the window's content area in pixels."""
        output = self._desktop.run_tool(["xwininfo", "-id", str(window)])
        width = re.search(r"Width: (\d+)", output)
        height = re.search(r"Height: (\d+)", output)
        return int(width.group(1)), int(height.group(1))

    def resize(self, window: int, width: int, height: int) -> None:
        self._desktop.run_tool(["xdotool", "windowsize", "--sync", str(window), str(width), str(height)], check=False)

    def focus(self, window: int) -> None:
        """Gives `window` the input focus (works without a window manager)."""
        self._desktop.run_tool(["xdotool", "windowfocus", "--sync", str(window)], timeout=10)

    def activate(self, window: int) -> None:
        """Asks the window manager to raise and focus `window`, as a click on it or the task switcher
        does; a compositor such as mutter ignores a bare focus change."""
        self._desktop.run_tool(["xdotool", "windowactivate", "--sync", str(window)], timeout=10)

    def stacking(self) -> list[int]:
        """The managed windows from bottom to top, as the window manager stacks them."""
        output = self._desktop.run_tool(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"])
        return [int(window, 16) for window in re.findall(r"0x[0-9a-fA-F]+", output)]

    def focus_nothing(self) -> None:
        """Takes the input focus away from every window, as when the user clicks the desktop."""
        self._with_display(lambda x11, display: x11.XSetInputFocus(display, 0, 0, 0))

    def request_close(self, window: int) -> None:
        """Asks `window` to close, as a click on its close button does."""

        def send(x11: ctypes.CDLL, display: int) -> None:
            event = _Event()
            event.xclient.type = _CLIENT_MESSAGE
            event.xclient.window = window
            event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", False)
            event.xclient.format = 32
            event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", False)
            event.xclient.data[1] = 0  # CurrentTime
            if not x11.XSendEvent(display, window, False, 0, ctypes.byref(event)):
                raise AssertionError(f"could not send WM_DELETE_WINDOW to window {window}")

        self._with_display(send)

    def _with_display(self, action) -> None:
        x11 = _libx11()
        # libX11 reads the authority file's name from this process's environment; XWayland asks for one.
        authority = self._desktop.env.get("XAUTHORITY")
        previous = os.environ.get("XAUTHORITY")
        if authority:
            os.environ["XAUTHORITY"] = authority
        try:
            display = x11.XOpenDisplay(self._desktop.display.encode())
        finally:
            if previous is None:
                os.environ.pop("XAUTHORITY", None)
            else:
                os.environ["XAUTHORITY"] = previous
        if not display:
            raise AssertionError(f"cannot open display {self._desktop.display}")
        try:
            action(x11, display)
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)
