#!/usr/bin/python3
"""The Windows setup under Wine: a silent installation, the installed programs
run, and the silent uninstallation takes away what it brought and nothing else.

One fresh Wine prefix, removed at the end. Run on an X server of its own
(xvfb-run): the window is looked for there with xdotool.

    windows_installer.py SETUP.exe MorvaneUpd2.exe morvane-update.exe morvane-info.exe
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import windows_blackbox as bb
from windows_blackbox import WINESERVER, check, digest

INSTALL_DIR = "C:\\Program Files\\Morvane\\MorvaneUpd2"
SHORTCUT = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Morvane Updater-2.lnk"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MorvaneUpd2"
SETTING_KEY = "HKLM\\Software\\Morvane\\MorvaneUpd\\TaronDir"
TARON_DIR = "C:\\Program Files\\Morvane\\TaRoN"
# Nothing listens there: the window reports the failed probe and stays open.
UNREACHABLE = "http://127.0.0.1:9/"


class Wine(bb.Wine):
    def __init__(self, prefix):
        super().__init__(prefix, os.environ.get("DISPLAY"))

    def wait_idle(self, timeout):
        """Waits until every process of the prefix has ended."""
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=timeout)

    def reg_values(self, key):
        """The values of a key as {name: (type, data)}, or None without the key."""
        r = self.run("reg", "query", key)
        if r.returncode != 0:
            return None
        values = {}
        for line in r.stdout.decode(errors="replace").splitlines():
            m = re.match(r"^\s+(\S+)\s+(REG_\w+)\s+(.*?)\s*$", line)
            if m:
                values[m.group(1)] = (m.group(2), m.group(3))
        return values


def windows_args(command):
    """Splits a command line of the uninstall key: a quoted program, then words."""
    m = re.match(r'^"([^"]+)"\s*(.*)$', command)
    return [m.group(1), *m.group(2).split()] if m else command.split()


def find_window(display, timeout):
    """The title of the first window named as the program's error box or its
    main window, or None when neither shows within timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for title in ("Error", "Morvane Updater-2"):
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                               env=dict(os.environ, DISPLAY=display), capture_output=True)
            if r.returncode == 0 and r.stdout.strip():
                return title
        time.sleep(0.5)
    return None


def main():
    setup, app, tool, info = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="morvane-setup-")
    wine = Wine(os.path.join(work, "prefix"))
    try:
        run(wine, setup, app, tool, info)
    finally:
        wine.kill_all()
        shutil.rmtree(work, ignore_errors=True)
    if bb.failures:
        print("%d check(s) failed" % len(bb.failures))
        return 1
    print("all checks passed")
    return 0


def run(wine, setup, app, tool, info):
    # What is not the setup's: the TaRoN folder setting, TaRoN beside us in
    # Morvane.
    r = wine.run("reg", "add", SETTING_KEY, "/v", "Dir", "/d", TARON_DIR, "/f")
    check(r.returncode == 0, "the TaRoN folder setting is made before the installation")
    taron = wine.drive_c(TARON_DIR + "\\TaRoN.exe")
    os.makedirs(os.path.dirname(taron))
    with open(taron, "wb") as f:
        f.write(b"MZ TaRoN")

    r = wine.run(setup, "/S")
    check(r.returncode == 0, "the setup installs silently with /S (status %d)" % r.returncode)
    installed = wine.drive_c(INSTALL_DIR)
    for name, built in (("MorvaneUpd2.exe", app), ("morvane-update.exe", tool)):
        check(digest(os.path.join(installed, name)) == digest(built), "%s is installed as built" % name)
    check(os.path.isfile(os.path.join(installed, "uninstall.exe")), "the uninstaller is installed")

    shortcut = wine.drive_c(SHORTCUT)
    try:
        with open(shortcut, "rb") as f:
            lnk = f.read()
    except FileNotFoundError:
        lnk = b""
    target = (INSTALL_DIR + "\\MorvaneUpd2.exe").encode()
    check(target in lnk or target.decode().encode("utf-16-le") in lnk,
          "the Start-menu entry for all users points at the window")

    values = wine.reg_values(UNINSTALL_KEY) or {}
    uninstaller = '"%s\\uninstall.exe"' % INSTALL_DIR
    expected = {
        "DisplayName": ("REG_SZ", "Morvane Updater-2"),
        "Publisher": ("REG_SZ", "Morvane"),
        "InstallLocation": ("REG_SZ", INSTALL_DIR),
        "DisplayIcon": ("REG_SZ", INSTALL_DIR + "\\MorvaneUpd2.exe,0"),
        "UninstallString": ("REG_SZ", uninstaller),
        "QuietUninstallString": ("REG_SZ", uninstaller + " /S"),
        "NoModify": ("REG_DWORD", "0x1"),
        "NoRepair": ("REG_DWORD", "0x1"),
    }
    for name, value in expected.items():
        got = values.get(name)
        check(got == value, "uninstall key: %s = %s" % (name, value[1]) + ("" if got == value else " (got %s)" % (got,)))
    version = values.get("DisplayVersion", ("", ""))
    check(version[0] == "REG_SZ" and re.fullmatch(r"\d+\.\d+(\.\d+)*", version[1]) is not None
          and version[1] in os.path.basename(setup), "uninstall key: DisplayVersion is the setup's version")
    r = wine.run(info, "Z:" + os.path.abspath(setup).replace("/", "\\"))
    said = r.stdout.decode(errors="replace")
    named = (re.search(r"ProductName:\s+Morvane Updater-2\s", said) is not None
             and re.search(r"FileVersion:\s+%s\s" % re.escape(version[1]), said) is not None)
    check(named, "the setup's version resource names the program and its version" + ("" if named else ":\n" + said))
    size_kib = sum(os.path.getsize(os.path.join(installed, n)) for n in os.listdir(installed)) // 1024 \
        if os.path.isdir(installed) else 0
    size = values.get("EstimatedSize", ("", "0x0"))
    check(size[0] == "REG_DWORD" and abs(int(size[1], 16) - size_kib) <= 4,
          "uninstall key: EstimatedSize is the folder's size in KiB (%s, folder %d)" % (size[1], size_kib))

    installed_tool = INSTALL_DIR + "\\morvane-update.exe"
    r = wine.run(installed_tool, "--help")
    check(r.returncode == 0 and "morvane-update check" in r.stdout.decode(errors="replace"),
          "the installed morvane-update.exe --help gives its usage, status 0 (%d)" % r.returncode)
    r = wine.run(installed_tool, "check", extra={"MORVANE_UPD_SOURCE": UNREACHABLE})
    check(r.returncode == 1, "the installed morvane-update.exe check without a source: status 1 (%d)" % r.returncode)

    # The window, started from its Start-menu entry as a user would.
    display = os.environ.get("DISPLAY")
    if display:
        env = dict(wine.env, MORVANE_UPD_SOURCE=UNREACHABLE)
        started = subprocess.Popen([bb.WINE, "start", SHORTCUT], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        title = find_window(display, 90)
        check(title is not None, "the installed window starts from the Start menu (shows %s)" % title)
        wine.kill_all()
        started.wait(timeout=60)
    else:
        check(False, "no X display for the window")

    # The user's own data: an undo backup, made after the programs ran.
    users = wine.drive_c("C:\\users")
    user = next(n for n in os.listdir(users) if n != "Public")
    user_data = os.path.join(users, user, "AppData", "Local", "MorvaneUpd2", "undo", "TaRoN.exe")
    os.makedirs(os.path.dirname(user_data), exist_ok=True)
    with open(user_data, "wb") as f:
        f.write(b"MZ TaRoN")

    # The uninstaller copies itself away and returns at once; it is done when
    # the prefix has no process left.
    command = values.get("QuietUninstallString", ("", ""))[1]
    uninstall(wine, command)
    check(not os.path.exists(installed), "the program folder is gone")
    check(not os.path.exists(shortcut), "the Start-menu entry is gone")
    check(wine.reg_values(UNINSTALL_KEY) is None, "the uninstall key is gone")
    setting = wine.reg_values(SETTING_KEY) or {}
    check(setting.get("Dir") == ("REG_SZ", TARON_DIR), "the TaRoN folder setting stays")
    check(os.path.isfile(taron), "TaRoN beside it in Morvane stays")
    check(os.path.isfile(user_data), "the user's undo backup stays")

    # Without TaRoN beside it, Morvane goes too.
    shutil.rmtree(os.path.dirname(taron))
    r = wine.run(setup, "/S")
    check(r.returncode == 0, "the setup installs again (status %d)" % r.returncode)
    uninstall(wine, command)
    check(not os.path.exists(os.path.dirname(installed)), "an empty Morvane folder is gone")


def uninstall(wine, command):
    r = wine.run(*windows_args(command))
    check(r.returncode == 0, "the quiet uninstall command starts (status %d)" % r.returncode)
    wine.wait_idle(timeout=180)


if __name__ == "__main__":
    sys.exit(main())
