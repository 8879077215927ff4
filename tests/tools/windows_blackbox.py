#!/usr/bin/python3
"""The Windows morvane-update.exe from the outside, under Wine, against nginx.

Run by with_nginx.py, which serves MORVANE_NGINX_ROOT over HTTP and HTTPS
(its certificate in MORVANE_NGINX_CA). One Wine prefix for the whole run,
made here and removed at the end: the installation lives in its
C:\\Program Files\\Morvane\\TaRoN, the setting in its registry.

    windows_blackbox.py UPDATE.exe PUBLISH.exe HELPER.exe WINDOW.exe DEMO_DIR
"""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
PROGRAM_DIR = "C:\\Program Files\\Morvane\\TaRoN"
NEW_TIME = time.mktime((2026, 11, 20, 10, 30, 0, 0, 0, -1))
OLD_TIME = time.mktime((2026, 10, 1, 8, 0, 0, 0, 0, -1))

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def z(path):
    return "Z:" + path.replace("/", "\\")


def unix(zpath):
    return zpath[2:].replace("\\", "/") if zpath[:2].upper() == "Z:" else zpath


def digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except FileNotFoundError:
        return None


class Wine:
    def __init__(self, prefix, display):
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        if display:
            self.env["DISPLAY"] = display
        self.prefix = prefix

    def run(self, *args, extra=None, stdin=None, timeout=300):
        env = dict(self.env, **(extra or {}))
        return subprocess.run([WINE, *args], env=env, capture_output=True, input=stdin, timeout=timeout)

    def start(self, *args, extra=None):
        env = dict(self.env, **(extra or {}))
        return subprocess.Popen([WINE, *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)

    def kill_all(self):
        subprocess.run([WINESERVER, "-k"], env=self.env)
        subprocess.run([WINESERVER, "-w"], env=self.env)

    def drive_c(self, windows_path):
        return os.path.join(self.prefix, "drive_c", windows_path[3:].replace("\\", "/"))


def lay_out(folder, files, when):
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for name, source in files.items():
        shutil.copyfile(source, os.path.join(folder, name))
        os.utime(os.path.join(folder, name), (when, when))


def state(folder, names):
    return {n: digest(os.path.join(folder, n)) for n in names}


def main():
    update, publish, helper, window, demo = sys.argv[1:6]
    root = unix(os.environ["MORVANE_NGINX_ROOT"])
    http, https = os.environ["MORVANE_NGINX_URL"], os.environ["MORVANE_NGINX_TLS_URL"]
    work = tempfile.mkdtemp(prefix="morvane-winbb-")
    prefix = os.path.join(work, "prefix")
    wine = Wine(prefix, os.environ.get("DISPLAY"))
    try:
        run(wine, work, root, http, https, update, publish, helper, window, demo)
    finally:
        wine.kill_all()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


def run(wine, work, root, http, https, update, publish, helper, window, demo):
    r = wine.run(helper, "trust", os.environ["MORVANE_NGINX_CA"])
    check(r.returncode == 0, "the test certificate is a trusted root of the prefix")

    # The product, published signed by the Windows publisher.
    product = os.path.join(work, "product")
    shutil.copytree(os.path.join(demo, "product"), product)
    for n in os.listdir(product):
        os.utime(os.path.join(product, n), (NEW_TIME, NEW_TIME))
    keys = os.path.join(work, "keys")
    r = wine.run(publish, "--new-key", z(keys), extra={"MORVANE_SIGN_PASSWORD": ""})
    check(r.returncode == 0, "morvane-publish.exe makes a key pair")
    source = os.path.join(root, "signed")
    r = wine.run(publish, z(product), z(source), "--sign", z(os.path.join(keys, "morvane-source.key")),
                 extra={"MORVANE_SIGN_PASSWORD": ""})
    check(r.returncode == 0, "morvane-publish.exe publishes a signed source: " + r.stderr.decode(errors="replace")[-300:])
    with open(os.path.join(keys, "morvane-source.pub")) as f:
        public_key = f.read().splitlines()[1]

    names = sorted(os.listdir(product))
    installed = wine.drive_c(PROGRAM_DIR)
    old_files = {n: os.path.join(demo, "installed", n) for n in os.listdir(os.path.join(demo, "installed"))}
    lay_out(installed, old_files, OLD_TIME)
    old = state(installed, names)
    new = state(product, names)

    def env(url):
        return {"MORVANE_UPD_SOURCE": url + "signed/", "MORVANE_UPD_PUBLIC_KEY": public_key}

    # No folder given: the default location, which the registry then holds.
    r = wine.run(update, "check", "--json", extra=env(http))
    check(r.returncode == 100, "check finds updates (status %d)" % r.returncode)
    try:
        files = {f["name"]: f for f in json.loads(r.stdout)["files"]}
    except ValueError:
        files = {}
    outdated = {n for n in names if old[n] != new[n]}
    check(outdated and all(files.get(n, {}).get("update") for n in outdated),
          "check --json marks every outdated file: %s" % sorted(n for n, f in files.items() if f.get("update")))
    q = wine.run("reg", "query", "HKLM\\Software\\Morvane\\MorvaneUpd\\TaronDir", "/v", "Dir")
    check(b"Program Files\\Morvane\\TaRoN" in q.stdout, "the registry holds TaRoN's folder: %r" % q.stdout[-200:])

    # Installed over HTTPS, verified by the system's certificate store.
    r = wine.run(update, "install", "--json", PROGRAM_DIR, extra=env(https))
    check(r.returncode == 0, "install over HTTPS (status %d) %s" % (r.returncode, r.stderr.decode(errors="replace")[-300:]))
    check(state(installed, names) == new, "install puts every new file in place")
    check(all(abs(os.stat(os.path.join(installed, n)).st_mtime - NEW_TIME) < 1 for n in outdated),
          "installed files carry the server's date")

    r = wine.run(update, "undo", PROGRAM_DIR, extra=env(http))
    check(r.returncode == 0, "undo (status %d)" % r.returncode)
    check(state(installed, names) == old, "undo puts every old file back and removes the new ones")

    # A window titled TARON stops the run before anything changes.
    if os.environ.get("DISPLAY"):
        taron = wine.start(window, "TaRoN")
        time.sleep(3)
        r = wine.run(update, "install", PROGRAM_DIR, extra=env(http))
        check(r.returncode == 3, "a window titled TaRoN gives status 3 (got %d)" % r.returncode)
        check(state(installed, names) == old, "nothing changed while TaRoN runs")
        taron.kill()
        taron.wait(timeout=60)
    else:
        check(False, "no X display for the TaRoN window")

    # A file held open without sharing for deletion fails alone.
    held = "grafika.dll" if "grafika.dll" in outdated else sorted(outdated)[0]
    holder = wine.start(helper, "hold", PROGRAM_DIR + "\\" + held)
    check(holder.stdout.readline().strip() == b"held", "a file is held open")
    r = wine.run(update, "install", "--json", PROGRAM_DIR, extra=env(http))
    holder.stdin.close()
    holder.wait(timeout=60)
    after = state(installed, names)
    check(r.returncode == 1, "the held file makes the run fail (status %d)" % r.returncode)
    check(after[held] == old[held], "the held file stays whole and old")
    check(all(after[n] == new[n] for n in outdated if n != held), "the other files are installed")
    r = wine.run(update, "undo", PROGRAM_DIR, extra=env(http))
    check(r.returncode == 0 and state(installed, names) == old, "undo after a partial installation")

    # A package changed on the server after signing is refused.
    tampered = os.path.join(source, sorted(p for p in os.listdir(source) if p.endswith(".trn"))[0])
    with open(tampered, "r+b") as f:
        f.seek(-1, os.SEEK_END)
        last = f.read(1)
        f.seek(-1, os.SEEK_END)
        f.write(bytes([last[0] ^ 0xFF]))
    r = wine.run(update, "install", PROGRAM_DIR, extra=env(http))
    check(r.returncode == 1, "a tampered package fails the run (status %d)" % r.returncode)
    stem = os.path.splitext(os.path.basename(tampered))[0].lower()
    after = state(installed, names)
    check(all(after[n] == old[n] for n in names if os.path.splitext(n)[0].lower() == stem),
          "the tampered package's file is left as it was")
    wine.run(update, "undo", PROGRAM_DIR, extra=env(http))

    kills(wine, work, root, http, update, publish, demo, installed)


def kills(wine, work, root, http, update, publish, demo, installed):
    """Kills at random moments of an installation of large files: every file
    is old or new after each, and undo gives the old installation back."""
    product = os.path.join(work, "big")
    os.makedirs(product)
    rng = random.Random(1)
    big = {}
    for i in range(4):
        name = "mapa%d.dat" % i
        with open(os.path.join(product, name), "wb") as f:
            f.write(rng.randbytes(6 << 20))
        big[name] = os.path.join(product, name)
    shutil.copyfile(os.path.join(demo, "product", "TaRoN.exe"), os.path.join(product, "TaRoN.exe"))
    for n in os.listdir(product):
        os.utime(os.path.join(product, n), (NEW_TIME, NEW_TIME))
    source = os.path.join(root, "big")
    r = wine.run(publish, z(product), z(source), "--store")
    check(r.returncode == 0, "a source of large stored files")
    names = sorted(os.listdir(product))
    old_files = {n: os.path.join(demo, "installed", "TaRoN.exe") for n in names}
    lay_out(installed, old_files, OLD_TIME)
    old, new = state(installed, names), state(product, names)
    extra = {"MORVANE_UPD_SOURCE": http + "big/"}
    whole = True
    for delay in (0.5, 1.0, 1.5, 2.5, 4.0):
        p = wine.start(update, "install", PROGRAM_DIR, extra=extra)
        time.sleep(delay)
        wine.kill_all()
        p.wait(timeout=60)
        now = state(installed, names)
        torn = [n for n in names if now[n] not in (old[n], new[n])]
        if torn:
            whole = False
            print("torn after %.1f s: %s" % (delay, torn))
    check(whole, "every file is old or new after each kill")
    r = wine.run(update, "undo", PROGRAM_DIR, extra=extra)
    check(r.returncode in (0, 4) and state(installed, names) == old, "undo after the kills gives the old files back")


if __name__ == "__main__":
    sys.exit(main())
