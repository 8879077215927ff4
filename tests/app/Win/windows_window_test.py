#!/usr/bin/python3
"""MorvaneUpd2.exe, the Windows window, driven from the outside under Wine.

Run by with_nginx.py on an X server of its own: morvane-publish.exe signs
the demo product into the server's folder, an older installation is laid
out in a Wine prefix made for the run, and win_window_driver.exe (a program
of ours in the same prefix) reads the window's controls and presses its
buttons while the files on disk are checked. Screenshots of each step go to
SHOTS.

    windows_window_test.py WINDOW.exe DRIVER.exe PUBLISH.exe TARON_WINDOW.exe DEMO_DIR SHOTS PROBE.exe
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import windows_blackbox as bb  # noqa: E402
from windows_blackbox import PROGRAM_DIR, NEW_TIME, OLD_TIME, check, z  # noqa: E402

CAPTION = "Morvane Updater-2"
UPDATED = " - zaktualizowano"
COUNTER = "Liczba zaktualizowanych plików: "
UNDO_COUNTER = "Liczba przywróconych plików: "
UNDO_QUESTION = "Przywrócić pliki sprzed ostatniej aktualizacji?"
CLOSE_TARON = "Przed pobraniem aktualizacji należy zamknąć program TaRoN"


class Driver:
    """win_window_driver.exe in the window's prefix."""

    def __init__(self, wine, exe):
        self.wine, self.exe = wine, exe

    def __call__(self, *args, limit=60):
        try:
            r = self.wine.run(self.exe, *args, timeout=limit)
        except subprocess.TimeoutExpired:
            print("the driver hung: %s" % (args,), flush=True)
            return 124, ""
        return r.returncode, r.stdout.decode("utf-8", errors="replace")

    def wait(self, target, seconds):
        """Short waits one after another: a driver started together with the
        window now and then hangs under Wine, and is then started again."""
        return bool(self.until(lambda: self("wait", target, "2000", limit=30)[0] == 0, seconds))

    def ok(self, *args):
        return self(*args)[0] == 0

    def text(self, control):
        status, out = self("text", control)
        return out.rstrip("\n") if status == 0 else None

    def rows(self):
        """{caption: (ticked, server text, local text)} in the list's order."""
        status, out = self("rows")
        rows = {}
        for line in out.splitlines() if status == 0 else []:
            ticked, caption, server, local = (line.split("\t") + ["", "", ""])[:4]
            rows[caption] = (ticked == "1", server, local)
        return rows

    def box(self, wait_ms=60000):
        status, out = self("box", str(wait_ms))
        return tuple(out.splitlines()[:2]) if status == 0 else None

    def until(self, ready, seconds):
        end = time.monotonic() + seconds
        while True:
            value = ready()
            if value or time.monotonic() > end:
                return value
            time.sleep(0.5)

    def shot(self, target, path):
        """The window's area of the screen, boxes over it included."""
        status, out = self("rect", target) if target else (1, "")
        args = ["import", "-window", "root"]
        if status == 0:
            x, y, w, h = (int(v) for v in out.split())
            args += ["-crop", "%dx%d+%d+%d" % (w, h, max(x, 0), max(y, 0)), "+repage"]
        subprocess.run(args + [path], env=self.wine.env, timeout=60)
        print("screenshot " + path, flush=True)


def updated(name):
    """A row's caption once installed: the name up to its ".dll" (its first
    four letters without one), then the mark."""
    end = name.find(".dll") + 1
    return name[:end + 4] + UPDATED


def ends(app):
    """Whether the program ends within a minute; it is killed if not."""
    try:
        app.wait(timeout=60)
        return True
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()
        return False


def publish(wine, publisher, work, demo, root):
    """The demo product, dated as new, signed into the server's folder; its
    names and public key."""
    product = os.path.join(work, "product")
    shutil.copytree(os.path.join(demo, "product"), product)
    for n in os.listdir(product):
        os.utime(os.path.join(product, n), (NEW_TIME, NEW_TIME))
    keys = os.path.join(work, "keys")
    nopass = {"MORVANE_SIGN_PASSWORD": ""}
    made = wine.run(publisher, "--new-key", z(keys), extra=nopass).returncode == 0
    r = wine.run(publisher, z(product), z(os.path.join(root, "signed")), "--sign",
                 z(os.path.join(keys, "morvane-source.key")), extra=nopass)
    check(made and r.returncode == 0, "morvane-publish.exe signs the demo product " + bb.said(r))
    with open(os.path.join(keys, "morvane-source.pub")) as f:
        return product, f.read().splitlines()[1]


def virtual_desktop(wine):
    """Wine's own desktop: without a window manager the windows then get
    their captions, and the boxes come up over their owner."""
    for key, name, value in ((r"HKCU\Software\Wine\Explorer", "Desktop", "Default"),
                             (r"HKCU\Software\Wine\Explorer\Desktops", "Default", "1024x700")):
        wine.run("reg", "add", key, "/v", name, "/d", value, "/f")
    # The desktop is made anew with the next program, here before two start
    # at once (the window and the driver), which can leave the driver hanging.
    wine.kill_all()
    wine.run("reg", "query", r"HKCU\Software\Wine\Explorer")


def main():
    window, driver_exe, publisher, taron_window, demo, shots, probe = sys.argv[1:8]
    os.makedirs(shots, exist_ok=True)
    root = bb.unix(os.environ["MORVANE_NGINX_ROOT"])
    work = tempfile.mkdtemp(prefix="morvane-winwin-")
    wine = bb.Wine(os.path.join(work, "prefix"), os.environ.get("DISPLAY"))
    started = time.monotonic()
    try:
        run(wine, Driver(wine, driver_exe), work, root, window, publisher, taron_window, demo, shots, probe)
    finally:
        wine.kill_all()
        shutil.rmtree(work, ignore_errors=True)
    print("took %.0f s" % (time.monotonic() - started))
    if bb.failures:
        print("%d check(s) failed" % len(bb.failures))
        return 1
    return 0


# What a screen reader hears of each control: (name, state bits that must be
# set, bits that must be clear). Wine's MSAA gives names and states but,
# unlike Windows, no roles of buttons and list rows.
UNAVAILABLE, FOCUSED = 0x1, 0x4
SPOKEN = {
    "102": ("Katalog programu TaRoN", 0, UNAVAILABLE),
    "103": ("Zmień", 0, UNAVAILABLE),
    "104": ("Odśwież listę", 0, UNAVAILABLE),
    "110": ("Pliki do aktualizacji", FOCUSED, 0),
    "111": ("Postęp pobierania", 0, 0),
    "113": ("Wybierz wszystkie", 0, UNAVAILABLE),
    "114": ("Pobierz aktualizacje", 0, UNAVAILABLE),
    "115": ("Cofnij aktualizację", UNAVAILABLE, 0),  # nothing to undo yet
}


def heard(wine, probe):
    """{control id: (name, state)} as win_a11y_probe.exe reads them."""
    r = wine.run(probe, "60000", timeout=120)
    controls = {}
    for line in r.stdout.decode("utf-8", errors="replace").splitlines():
        fields = dict(f.split("=", 1) for f in line.split(" ")[2:] if "=" in f)
        if line.startswith("control "):
            name = line.split(" name=", 1)[1].rsplit(" state=", 1)[0] if " name=" in line else ""
            controls[line.split(" ")[1]] = (name, int(fields.get("state", "0"), 16))
    return controls


def run(wine, drive, work, root, window, publisher, taron_window, demo, shots, probe):
    product, public_key = publish(wine, publisher, work, demo, root)
    virtual_desktop(wine)
    names = sorted(os.listdir(product))
    installed = wine.drive_c(PROGRAM_DIR)
    bb.lay_out(installed, {n: os.path.join(demo, "installed", n)
                           for n in os.listdir(os.path.join(demo, "installed"))}, OLD_TIME)
    # One file is already current: same bytes, the server's date.
    current = "slownik.dll"
    os.utime(os.path.join(installed, current), (NEW_TIME, NEW_TIME))
    old, new = bb.state(installed, names), bb.state(product, names)
    outdated = {n for n in names if old[n] != new[n]}
    env = {"MORVANE_UPD_SOURCE": os.environ["MORVANE_NGINX_URL"] + "signed/", "MORVANE_UPD_PUBLIC_KEY": public_key}

    # Given the folder alone: no information page comes up.
    app = wine.start(window, PROGRAM_DIR, extra=env)
    if not drive.wait(CAPTION, 120):
        check(False, "the main window appears with its caption")
        drive.shot(None, os.path.join(shots, "no-main-window.png"))
    built = drive.until(lambda: "enabled=1" in (drive("state", "idSbRefreshList")[1]), 120)
    check(built, "the start pass builds the list (the refresh button is enabled)")
    check(drive.ok("gone", "TfrmSplash", "30000"), "the wait splash is gone after the start pass")
    shown = drive.text("idLedProgramDir") or ""
    check(shown.rstrip("\\").lower() == PROGRAM_DIR.lower(), "the folder is shown: %r" % shown)
    rows = drive.rows()
    check(set(rows) == set(names), "one row per published file: %s" % sorted(rows))
    check({n for n, r in rows.items() if r[0]} == outdated,
          "the outdated files are ticked, the current one is not: %s" % rows)
    check(all(r[1] and r[1] != "----------" for r in rows.values()), "every row shows the server's side")
    drive.shot("TfrmMain", os.path.join(shots, "main-before.png"))

    controls = heard(wine, probe)
    for control, (name, on, off) in SPOKEN.items():
        got = controls.get(control)
        check(got is not None and got[0] == name and got[1] & on == on and not got[1] & off,
              "assistive technology hears control %s as %r (on %#x, off %#x): %r" % (control, name, on, off, got))

    # By keyboard alone: from the list Tab goes to "Wybierz wszystkie", Space
    # ticks it and every row, F5 builds the list again with the box clear.
    subprocess.run(["xdotool", "key", "--delay", "300", "Tab", "space"], env=wine.env, timeout=60)
    every = drive.until(lambda: all(r[0] for r in drive.rows().values()), 30)
    check(every and "checked=1" in drive("state", "idChbSelectAll")[1], "Tab and Space tick every row")
    subprocess.run(["xdotool", "key", "F5"], env=wine.env, timeout=60)
    again = drive.until(lambda: {n for n, r in drive.rows().items() if r[0]} == outdated and
                        "checked=0" in drive("state", "idChbSelectAll")[1], 60)
    check(again, "F5 builds the list again: the box clear, the outdated rows ticked")
    drive.until(lambda: "enabled=1" in drive("state", "idBbtPobierz")[1], 60)

    # The download installs the ticked rows.
    check(drive.ok("click", "idBbtPobierz"), "the download button is pressed")
    counter = drive.until(lambda: (drive.text("idLabel1") or "").startswith(COUNTER) and drive.text("idLabel1"), 120)
    check(counter == COUNTER + str(len(outdated)), "the counter says %d: %r" % (len(outdated), counter))
    check(bb.state(installed, names) == new, "every published file is installed")
    check(all(abs(os.stat(os.path.join(installed, n)).st_mtime - NEW_TIME) < 1 for n in outdated),
          "the installed files carry the server's date")
    rows = drive.rows()
    want = {updated(n) if n in outdated else n for n in names}
    check(set(rows) == want and not any(r[0] for r in rows.values()),
          "installed rows read '<name>%s' and are unticked: %s" % (UPDATED, rows))
    check("enabled=1" in drive("state", "idBbtPobierz")[1], "the download button is enabled again")
    drive.shot("TfrmMain", os.path.join(shots, "main-installed.png"))

    # Undo asks first: "Nie" changes nothing, "Tak" puts the old files back.
    check(drive.ok("click", "idBbtCofnij"), "the undo button is pressed")
    box = drive.box()
    check(box == ("Potwierdzenie", UNDO_QUESTION), "the undo question: %r" % (box,))
    drive.shot("TfrmMain", os.path.join(shots, "undo-question.png"))
    check(drive.ok("answer", "IDNO") and drive.ok("gone", "#32770", "10000"), "answered 'Nie'")
    time.sleep(1)
    check(bb.state(installed, names) == new, "'Nie' leaves the installation as it is")
    check(drive.ok("click", "idBbtCofnij") and drive.ok("answer", "IDYES", "60000"), "undo answered 'Tak'")
    counter = drive.until(lambda: (drive.text("idLabel1") or "").startswith(UNDO_COUNTER) and drive.text("idLabel1"),
                          120)
    check(counter == UNDO_COUNTER + str(len(outdated)), "the undo counter says %d: %r" % (len(outdated), counter))
    check(bb.state(installed, names) == old, "undo puts the old installation back")
    rows = drive.rows()
    check({n for n, r in rows.items() if r[0]} == outdated, "the list is built again, outdated rows ticked: %s" % rows)
    drive.shot("TfrmMain", os.path.join(shots, "main-undone.png"))

    check(drive.ok("close"), "the main window is closed")
    check(ends(app), "the program ends when its window closes")

    # A window titled TaRoN (in another case) stops the start pass.
    taron = wine.start(taron_window, "TaRoN")
    check(drive.wait("TaRoN", 60), "TaRoN's stand-in window is up")
    app = wine.start(window, PROGRAM_DIR, extra=env)
    box = drive.box(120000)
    check(box == ("Error", CLOSE_TARON), "the start pass stops with the box: %r" % (box,))
    drive.shot("#32770", os.path.join(shots, "taron-running.png"))
    check(drive("wait", "TfrmMain", "0")[0] == 1, "the main window is not shown")
    check(drive.ok("answer", "IDOK"), "the box is answered")
    check(ends(app), "the program ends after the box")
    check(bb.state(installed, names) == old, "nothing changed while TaRoN runs")
    taron.kill()
    taron.wait(timeout=60)


if __name__ == "__main__":
    sys.exit(main())
