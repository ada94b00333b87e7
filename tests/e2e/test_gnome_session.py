"""The program on GNOME's own compositor, as most Linux users run it: a Wayland session with XWayland,
and Wayland alone. Pin keeps the window above where an X server is reachable and says it cannot where
there is none; a focus given by the compositor refreshes the board."""

import unittest

from harness import interface as ui
from harness.dev_service import DEV_TOKEN, SERVICE_URL
from harness.fixture import DesktopTestCase
from harness.program import APP_IDENTIFIER, WINDOW_TITLE
from harness.waiting import stays_false, wait_until
from harness.x11 import exact_title

WAYLAND_REFUSAL = (
    "Always on top is not available on Wayland: no program can keep its window above others there. "
    "It works in an X11 session, or in a Wayland session with XWayland."
)
OTHER_TITLE = "Another program"


class GnomeSessionTest(DesktopTestCase):
    session = "gnome"
    record_notifications = False

    def open_other_window(self) -> int:
        """A second program's window on the same desktop, which the user may bring to the front."""
        self.desktop.spawn("other-window", ["xmessage", "-title", OTHER_TITLE, "-geometry", "400x300+0+0",
                                            "A window of another program"])
        return self.windows.wait_for(f"^{OTHER_TITLE}$", wm_class="Xmessage")

    def above(self, upper: int, lower: int) -> bool:
        order = self.windows.stacking()
        return order.index(upper) > order.index(lower)

    def test_pin_keeps_the_window_above_others_through_xwayland(self):
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        # Found through the X server: the program chose XWayland over Wayland by itself.
        window = program.window()
        other = self.open_other_window()

        # Unpinned, the window the user brings forward covers the program's.
        self.windows.activate(other)
        wait_until(lambda: self.above(other, window), 10, "the other window above the program's")

        session.find(ui.PIN_BUTTON).click()
        wait_until(lambda: "active" in session.find(ui.PIN_BUTTON).classes(), 10, "Pin to become active")
        wait_until(lambda: "_NET_WM_STATE_ABOVE" in self.windows.net_wm_state(window), 10, "_NET_WM_STATE_ABOVE")
        self.assertEqual(program.invoke("window", "is_always_on_top"), {"ok": True})
        wait_until(lambda: self.above(window, other), 10, "the pinned window above the other")
        self.windows.activate(other)
        self.assertTrue(stays_false(lambda: self.above(other, window), 1),
                        "the other window covered the pinned one")
        self.save_window(program, "gnome-xwayland-pinned")

        session.find(ui.PIN_BUTTON).click()
        wait_until(lambda: "active" not in session.find(ui.PIN_BUTTON).classes(), 10, "Pin to turn off")
        wait_until(lambda: "_NET_WM_STATE_ABOVE" not in self.windows.net_wm_state(window), 10,
                   "_NET_WM_STATE_ABOVE to go")
        self.assertEqual(program.invoke("window", "is_always_on_top"), {"ok": False})
        self.windows.activate(other)
        wait_until(lambda: self.above(other, window), 10, "the other window above the unpinned one")

    def test_the_compositor_giving_the_window_focus_refreshes_the_board(self):
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        session.wait_for(".task-list .empty-state")
        window = program.window()
        other = self.open_other_window()
        self.service.set_tasks([{"id": "f1", "title": "Answer the landlord", "status": "not_started"}])

        self.windows.activate(other)
        self.assertEqual(ui.cards(session), [], "the board refreshed without the focus")
        self.windows.activate(window)
        cards = ui.wait_for_cards(session, 1)
        self.assertEqual(cards[0].title, "Answer the landlord")

    def test_a_backend_chosen_by_hand_is_kept_and_pin_then_says_it_cannot(self):
        self.desktop.env["GDK_BACKEND"] = "wayland"
        program = self.start_program()
        self.assertEqual(program.invoke("window", "set_always_on_top", {"value": True}), {"error": WAYLAND_REFUSAL})
        self.assertEqual(program.invoke("window", "is_always_on_top"), {"ok": False})
        self.assertEqual(self.windows.find(exact_title(WINDOW_TITLE), APP_IDENTIFIER), [], "the window went to XWayland")


class WaylandOnlySessionTest(DesktopTestCase):
    session = "gnome-wayland-only"
    record_notifications = False

    def test_pin_is_refused_and_stays_off(self):
        program = self.start_program()
        session = program.session
        ui.connect(session, SERVICE_URL, DEV_TOKEN)
        self.assertEqual(program.invoke("window", "set_always_on_top", {"value": True}), {"error": WAYLAND_REFUSAL})
        self.assertEqual(program.invoke("window", "is_always_on_top"), {"ok": False})
        # Turning it off asks nothing the desktop cannot do.
        self.assertEqual(program.invoke("window", "set_always_on_top", {"value": False}), {"ok": None})

        session.find(ui.PIN_BUTTON).click()
        self.assertTrue(stays_false(lambda: "active" in session.find(ui.PIN_BUTTON).classes(), 2),
                        "Pin showed a state the window does not have")
        self.assertEqual(session.find(ui.PIN_BUTTON).attribute("title"), "Always on top")
        self.assertEqual(program.invoke("window", "is_always_on_top"), {"ok": False})


if __name__ == "__main__":
    unittest.main()
