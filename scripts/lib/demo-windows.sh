#!/usr/bin/env bash
# scripts/demo --windows: the same demo through the Windows build under Wine.
# Builds with scripts/build-windows, publishes demo/product signed with
# morvane-publish.exe to a local nginx, lays out the older installation in a
# Wine prefix made for the run and starts MorvaneUpd2.exe on it.
#
#   scripts/demo --windows              on a display: the user drives the window
#   scripts/demo --windows --headless   on a virtual X server: the download
#                                       button is pressed, every installed file
#                                       checked, the installation undone and
#                                       checked again; screenshots are left in
#                                       build-windows/demo-screenshots/
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$(pwd)
headless=0
if [ "${1:-}" = --headless ]; then
  headless=1
  shift
fi
if [ -z "${DISPLAY:-}" ]; then headless=1; fi

# Further arguments go to CMake through scripts/build-windows.
scripts/build-windows "$@"
bin=$repo/build-windows
publish=$bin/tools/morvane-publish/morvane-publish.exe
updater=$bin/src/app/Win/MorvaneUpd2.exe
driver=$bin/tests/app/Win/win_window_driver.exe

. scripts/lib/nginx.sh
tmp=$(mktemp -d "${TMPDIR:-/tmp}/morvane-demo-windows-XXXXXX")
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
cleanup() {
  # Only this run's Wine server, with every program of its prefix.
  [ ! -d "$WINEPREFIX" ] || /usr/lib/wine/wineserver64 -k 2>/dev/null || true
  nginx_stop
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# z PATH: the path as Wine's drive Z: shows it.
z() { printf 'Z:%s' "${1//\//\\}"; }

# The product as published: new versions dated 20 November.
product=$tmp/product
cp -r demo/product "$product"
touch -d '2026-11-20 10:30:00' "$product"/*

# A signing key made for this run, without a password; the source signed
# with it, naming the information page.
keys=$tmp/keys source=$tmp/source
MORVANE_SIGN_PASSWORD= "$wine" "$publish" --new-key "$(z "$keys")" >/dev/null
MORVANE_SIGN_PASSWORD= "$wine" "$publish" "$(z "$product")" "$(z "$source")" \
  --info-page "$(z "$repo/demo/MorvaneUpd2Txt.html")" --sign "$(z "$keys/morvane-source.key")"
nginx_start "$source"
echo "demo: update source $NGINX_URL"

# The older installation where the registry's default points: older
# versions and dates, raporty.dll missing, slownik.dll already current.
taron="$WINEPREFIX/drive_c/Program Files/Morvane/TaRoN"
mkdir -p "$taron"
cp demo/installed/* "$taron/"
touch -d '2026-05-04 09:15:00' "$taron"/*
touch -d '2026-11-20 10:30:00' "$taron/slownik.dll"

export MORVANE_UPD_SOURCE=$NGINX_URL
# The window trusts the demo's key alone.
export MORVANE_UPD_PUBLIC_KEY=$(tail -n 1 "$keys/morvane-source.pub")

if [ $headless = 0 ]; then
  echo "demo: installation in $taron"
  "$wine" "$updater" || true
  exit 0
fi

# Wine's own desktop: without a window manager the windows still get their
# captions and the boxes come up over their owner; it is made anew with the
# next program.
"$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
"$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x700 /f >/dev/null
/usr/lib/wine/wineserver64 -k
/usr/lib/wine/wineserver64 -w
shots=$bin/demo-screenshots
rm -rf "$shots"
mkdir -p "$shots"
# Names, dates and bytes of the older installation, to be found again
# after the undo.
older=$(cd "$taron" && stat -c '%n %Y' -- * | sort; cat -- * | sha256sum)
xvfb-run -a -s "-screen 0 1280x800x24" \
  scripts/lib/demo-windows-drive.sh "$updater" "$driver" "$shots" "$product" "$taron"
if [ "$(cd "$taron" && stat -c '%n %Y' -- * | sort; cat -- * | sha256sum)" != "$older" ]; then
  echo "demo: the folder differs from before the installation (names, dates or bytes)" >&2
  exit 1
fi
echo "demo: the older installation is back as it was"
echo "demo: screenshots in $shots"
