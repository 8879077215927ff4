#!/usr/bin/python3
"""The updater's window as a screen reader meets it: read over AT-SPI and
driven by keys alone, on an X server and a session bus of its own.

    a11y_window_test.py PROGRAM

PROGRAM is the test program that shows the window (A11yWindowMain.cpp).
Exits 77 (skipped) only where AT-SPI cannot run at all: no introspection
data for libatspi, no AT-SPI bus launcher, no X server or session bus tools.
"""

import os
import shutil
import subprocess
import sys
import time

SKIP = 77
A11Y_BUS_SERVICE = "/usr/share/dbus-1/services/org.a11y.Bus.service"


def skip(why):
    print("SKIP: " + why)
    sys.exit(SKIP)


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def check(condition, what):
    if not condition:
        fail(what)
    print("ok: " + what)


def load_atspi():
    try:
        import gi

        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
    except (ImportError, ValueError) as e:
        skip("no AT-SPI for Python: %s" % e)
    return Atspi, GLib


def outer(program):
    """Starts an X server and a session bus of our own, then the test in them."""
    load_atspi()
    if not os.path.exists(A11Y_BUS_SERVICE):
        skip("no AT-SPI bus launcher (at-spi2-core)")
    for tool in ("Xvfb", "dbus-run-session", "xdotool"):
        if not shutil.which(tool):
            skip(tool + " is missing")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as displayfd:
        display = displayfd.readline().strip()
    if not display:
        xvfb.kill()
        fail("Xvfb did not start")
    env = dict(os.environ, DISPLAY=":" + display, MORVANE_A11Y_INNER="1")
    env.pop("WAYLAND_DISPLAY", None)
    try:
        rc = subprocess.call(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), program],
                             env=env)
    finally:
        xvfb.terminate()
        xvfb.wait()
    sys.exit(rc)


class Session:
    """The AT-SPI side: the tree, the events, the keys."""

    def __init__(self, Atspi, GLib):
        self.Atspi = Atspi
        self.context = GLib.MainContext.default()
        self.GLib = GLib
        Atspi.init()
        self.events = []
        self.listener = Atspi.EventListener.new(self.on_event)
        for kind in ("object:state-changed:focused", "object:state-changed:checked"):
            self.listener.register(kind)

    def on_event(self, event):
        try:
            name = event.source.get_name()
            role = event.source.get_role()
        except self.GLib.Error:
            name, role = None, None
        self.events.append((event.type, event.detail1, name, role, event.source))

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            while self.context.iteration(False):
                pass
            time.sleep(0.01)

    def wait_for(self, what, probe, timeout=30):
        end = time.monotonic() + timeout
        while True:
            try:
                value = probe()
            except self.GLib.Error:
                value = None
            if value:
                return value
            if time.monotonic() > end:
                fail("timed out waiting for " + what)
            self.pump(0.1)

    def key(self, key):
        subprocess.run(["xdotool", "key", key], check=True)

    # --- the tree ----------------------------------------------------------

    def children(self, acc):
        result = []
        for i in range(acc.get_child_count()):
            child = acc.get_child_at_index(i)
            if child is not None:
                result.append(child)
        return result

    def find(self, acc, role, name=None, depth=0):
        roles = role if isinstance(role, tuple) else (role,)
        if acc.get_role() in roles and (name is None or acc.get_name() == name):
            return acc
        if depth > 12:
            return None
        for child in self.children(acc):
            found = self.find(child, role, name, depth + 1)
            if found is not None:
                return found
        return None

    def app(self, name):
        for app in self.children(self.Atspi.get_desktop(0)):
            if app.get_name() == name:
                return app
        return None

    def states(self, acc):
        acc.clear_cache()
        return acc.get_state_set()

    def has(self, acc, state):
        return self.states(acc).contains(state)

    def text(self, acc):
        return self.Atspi.Text.get_text(acc, 0, -1) if acc.get_text_iface() else ""

    def actions(self, acc):
        action = acc.get_action_iface()
        if action is None:
            return []
        return [(self.Atspi.Action.get_action_name(action, i), self.Atspi.Action.get_key_binding(action, i))
                for i in range(self.Atspi.Action.get_n_actions(action))]

    def all_text(self, acc, depth=0):
        parts = [acc.get_name() or "", self.text(acc)]
        if depth < 40:
            for child in self.children(acc):
                parts.append(self.all_text(child, depth + 1))
        return " ".join(p for p in parts if p)

    # --- focus --------------------------------------------------------------

    def focus_count(self):
        return sum(1 for e in self.events if e[0] == "object:state-changed:focused" and e[1] == 1)

    def focused(self):
        for e in reversed(self.events):
            if e[0] == "object:state-changed:focused" and e[1] == 1:
                return e
        return None

    def press_and_follow_focus(self, key):
        before = self.focus_count()
        self.key(key)
        self.wait_for("the focus after " + key, lambda: self.focus_count() > before, timeout=10)
        self.pump(0.2)
        return self.focused()


def inner(program):
    Atspi, GLib = load_atspi()
    at = Session(Atspi, GLib)
    Role, State = Atspi.Role, Atspi.StateType
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
               QT_ACCESSIBILITY="1")
    window = subprocess.Popen([program], stdin=subprocess.PIPE, env=env)
    try:
        run_checks(at, Role, State)
    finally:
        window.stdin.close()
        try:
            window.wait(timeout=20)
        except subprocess.TimeoutExpired:
            window.kill()
            fail("the window did not end when asked")


def run_checks(at, Role, State):
    app = at.wait_for("the application on the AT-SPI bus", lambda: at.app("MorvaneUpd2"))
    try:
        app.set_cache_mask(at.Atspi.Cache.NONE)
    except AttributeError:
        pass
    main = at.wait_for("the main window", lambda: at.find(app, Role.FRAME, "Morvane Updater-2"))
    table = at.wait_for("the file list with its rows", lambda: (
        lambda t: t if t is not None and at.Atspi.Table.get_n_rows(t) == 4 else None)(
        at.find(main, Role.TABLE, "Pliki do aktualizacji")))
    at.wait_for("the main window active", lambda: at.has(main, State.ACTIVE))

    # Names, roles and states of the controls.
    refresh = at.find(main, Role.PUSH_BUTTON, "Odśwież listę")
    check(refresh is not None, "the refresh button is a push button named \"Odśwież listę\"")
    check(at.has(refresh, State.FOCUSABLE), "the refresh button takes the focus")
    change = at.find(main, Role.PUSH_BUTTON, "Zmień")
    check(change is not None and at.has(change, State.FOCUSABLE), "\"Zmień\" is a focusable push button")
    check(any("Z" in binding.upper() for _, binding in at.actions(change)), "\"Zmień\" has its key")
    check(any("F5" in binding for _, binding in at.actions(refresh)), "refresh has the key F5")
    check(at.find(main, Role.PROGRESS_BAR, "Postęp pobierania") is not None, "the progress bar is named")
    check(at.find(main, Role.STATUS_BAR, "Pasek stanu") is not None, "the status bar is named")
    field = at.find(main, (Role.TEXT, Role.ENTRY), "Katalog programu TaRoN")
    check(field is not None, "the directory field is a text named after its label")
    check(at.has(field, State.READ_ONLY) and not at.has(field, State.EDITABLE),
          "the directory field is read-only and not editable")
    check(at.text(field).endswith("TaRoN/"), "the directory field reads the directory")

    # The rows: one check box each, the texts as cells.
    names = []
    for row in range(4):
        box = at.Atspi.Table.get_accessible_at(table, row, 0)
        names.append(box.get_name())
        for column in (1, 2):
            cell = at.Atspi.Table.get_accessible_at(table, row, column)
            check(cell.get_role() == Role.TABLE_CELL and cell.get_name() != "",
                  "row %d column %d is a cell with its text" % (row, column))
            check("Toggle" not in [n for n, _ in at.actions(cell)],
                  "row %d column %d offers no toggle" % (row, column))
        # Qt 6.4 passes no "checkable" state on: the role says it.
        bare = "\\" not in box.get_name()
        check(box.get_role() == (Role.CHECK_BOX if bare else Role.TABLE_CELL),
              "row %d is a check box exactly when it can be ticked" % row)
        check(bool(box.get_description()) != bare, "row %d says why it cannot be ticked" % row)
        check(("Toggle" in [name for name, _ in at.actions(box)]) == bare,
              "row %d toggles exactly when it can be ticked" % row)
    check(names == ["a.dll", "b.dll", "sub\\c.dll", "MorvaneUpd2Txt.html"], "the rows' names: %s" % names)

    def in_list(source):
        if source.get_role() == Role.TABLE:
            return source.get_name() == "Pliki do aktualizacji"
        parent = source.get_parent()
        return parent is not None and parent.get_name() == "Pliki do aktualizacji"

    # The Tab order follows the screen, from the field round to the field.
    seen = []
    for _ in range(7):
        _, _, name, role, source = at.press_and_follow_focus("Tab")
        seen.append("list" if in_list(source) else name)
    order = ["Katalog programu TaRoN", "Zmień", "Odśwież listę", "list", "Wybierz wszystkie",
             "Pobierz aktualizacje"]
    offset = order.index(seen[0]) if seen[0] in order else 0
    check(all(seen[i] == order[(offset + i) % len(order)] for i in range(len(seen))),
          "the Tab order, round and round: %s" % seen)

    # Into the list: space ticks the row in focus and says so.
    for _ in range(6):
        if in_list(at.focused()[4]):
            break
        at.press_and_follow_focus("Tab")
    check(in_list(at.focused()[4]), "Tab reaches the list")
    first = at.Atspi.Table.get_accessible_at(table, 0, 0)
    was = at.has(first, State.CHECKED)
    events = len(at.events)
    at.key("space")
    at.wait_for("the tick's event", lambda: any(
        e[0] == "object:state-changed:checked" and e[2] == "a.dll" for e in at.events[events:]))
    check(at.has(first, State.CHECKED) != was, "space ticked the row and the event came")
    at.press_and_follow_focus("Down")
    focus = at.press_and_follow_focus("Down")
    check(focus[2] == "sub\\c.dll", "arrows move to the row that cannot be installed")
    events = len(at.events)
    at.key("space")
    at.pump(1.5)
    blocked = at.Atspi.Table.get_accessible_at(table, 2, 0)
    check(not at.has(blocked, State.CHECKED) and not any(
        e[0] == "object:state-changed:checked" and e[2] == "sub\\c.dll" for e in at.events[events:]),
        "space does not tick a row that cannot be installed")

    # The information window: a dialog whose page can be read.
    info = at.wait_for("the information window", lambda: at.find(app, Role.DIALOG, "MorvaneUpd2 Info"))
    at.wait_for("the information page's text",
                lambda: "Poprawiono pobieranie plików" in at.all_text(info), timeout=90)
    print("ok: the information page's text is readable")

    # F5 rebuilds the list; the page is not given the focus.
    check(at.has(main, State.ACTIVE), "the main window is active before the refresh")
    at.key("F5")
    at.pump(3)
    check(at.has(main, State.ACTIVE) and not at.has(info, State.ACTIVE),
          "the rebuild left the focus in the main window")

    # Escape closes the information window.
    subprocess.run(["xdotool", "search", "--name", "^MorvaneUpd2 Info$", "windowfocus", "--sync"], check=True)
    at.wait_for("the information window active", lambda: at.has(info, State.ACTIVE), timeout=10)
    at.key("Escape")
    at.wait_for("the information window closed", lambda: not at.has(info, State.SHOWING), timeout=10)
    print("ok: Escape closes the information window")
    subprocess.run(["xdotool", "search", "--name", "^Morvane Updater-2$", "windowfocus", "--sync"],
                   check=True)
    at.wait_for("the main window active again", lambda: at.has(main, State.ACTIVE), timeout=10)

    # The chooser by keyboard alone: Alt+Z, into the folders, down, Return, OK.
    at.key("alt+z")
    chooser = at.wait_for("the chooser", lambda: at.find(app, Role.DIALOG, "Katalog plików importu"))
    # Qt gives a modal dialog the focus itself; no window manager needed.
    folders = at.find(chooser, Role.LIST, "Foldery")
    check(folders is not None, "the folder list is named")
    # On Linux Qt names a combo box by its current text and its label by a
    # relation.
    drive = at.find(chooser, Role.COMBO_BOX)
    labels = [relation.get_target(i).get_name() for relation in drive.get_relation_set()
              if relation.get_relation_type() == at.Atspi.RelationType.LABELLED_BY
              for i in range(relation.get_n_targets())]
    check(drive.get_name() == "Dysk" or "Dysk" in labels, "the drive box is named: %s" % labels)
    items = at.children(folders)
    check(items and all(not i.get_name().startswith(" ") for i in items), "folder names are not padded")
    check([i.get_description() for i in items[:2]] == ["Poziom 1", "Poziom 2"], "folders tell their depth")
    for _ in range(6):
        if at.focused()[3] in (Role.LIST, Role.LIST_ITEM) and "Foldery" in (
                at.focused()[2], at.focused()[4].get_parent().get_name()):
            break
        at.press_and_follow_focus("Tab")
    highlighted = [i.get_name() for i in at.children(folders) if at.has(i, State.SELECTED)]
    check(highlighted == ["TaRoN"], "Tab reaches the folders, the open one highlighted: %s" % highlighted)
    check(at.press_and_follow_focus("Down")[2] == "Kopia", "Down moves to the subfolder")
    at.key("Return")
    at.wait_for("the subfolder opened", lambda: any(
        i.get_name() == "Kopia" and i.get_description() == "Poziom 5" for i in at.children(folders)))
    check(at.has(chooser, State.SHOWING), "Return in the list opens the folder and keeps the dialog")
    for _ in range(6):
        if at.focused()[2] == "OK":
            break
        at.press_and_follow_focus("Tab")
    check(at.focused()[2] == "OK", "Tab reaches OK")
    at.key("Return")
    at.wait_for("the chosen directory in the field", lambda: at.text(field).endswith("TaRoN/Kopia/"))
    print("ok: the folder picked by keyboard is the program directory")

    # Downloading by keyboard: the packages are not on the source, so the
    # wait splash stands behind an error box for each ticked file.
    subprocess.run(["xdotool", "search", "--name", "^Morvane Updater-2$", "windowfocus", "--sync"],
                   check=True)
    at.wait_for("the main window active again", lambda: at.has(main, State.ACTIVE), timeout=10)
    for _ in range(8):
        if at.focused()[2] == "Pobierz aktualizacje":
            break
        at.press_and_follow_focus("Tab")
    at.key("space")

    def error_box():
        for child in at.children(app):
            if child.get_name() == "Błąd" and at.has(child, State.SHOWING):
                return child
        return None

    box = at.wait_for("an error box", error_box)
    check(box.get_role() in (Role.ALERT, Role.DIALOG), "the error box is an alert named \"Błąd\"")
    splash = at.find(app, Role.FRAME, "Proszę czekać...")
    check(splash is not None and at.has(splash, State.SHOWING), "the splash is a window named by its caption")
    for _ in range(6):
        if error_box() is None:
            break
        at.key("Return")
        at.pump(1)
    check(error_box() is None, "Return closes the error boxes")


if __name__ == "__main__":
    import warnings

    warnings.simplefilter("ignore", DeprecationWarning)
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    if os.environ.get("MORVANE_A11Y_INNER"):
        inner(sys.argv[1])
    else:
        outer(sys.argv[1])
