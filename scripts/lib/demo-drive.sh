#!/usr/bin/env bash
# Drives the updater on the X server of $DISPLAY as a user would: waits for
# the start pass (it ends with the information window), takes screenshots,
# presses "Pobierz aktualizacje", waits for the installation and checks it,
# then presses "Cofnij aktualizację", answers "Tak" and waits for the undo.
# demo-drive.sh UPDATER SHOTDIR PRODUCT_DIR TARON_DIR; the update source and
# the settings come from the environment (WINEPREFIX, MORVANE_UPD_*).
set -euo pipefail
updater=$1 shots=$2 product=$3 taron=$4

"$updater" & app=$!
trap 'kill $app 2>/dev/null || true' EXIT

# wait_window TITLE SECONDS: prints the id of the visible window so titled.
wait_window() {
  local i id
  for i in $(seq $(($2 * 10))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  echo "demo: no window '$1' within $2 s" >&2
  return 1
}

# shot WINDOW FILE: retries until the picture is not one flat colour, so that
# a page still being painted is not taken.
shot() {
  local i
  for i in $(seq 50); do
    import -window "$1" "$2" 2>/dev/null || true
    if [ -s "$2" ] && [ "$(convert "$2" -format '%k' info: 2>/dev/null || echo 1)" -gt 8 ]; then return 0; fi
    sleep 0.2
  done
}

main=$(wait_window '^Morvane Updater-2' 30)
echo "demo: main window is up; start pass running"
info=$(wait_window '^MorvaneUpd2 Info$' 90)
echo "demo: start pass done; information page open"
# No window manager: move the information window aside so both can be seen.
xdotool windowmove "$info" 660 40
xdotool windowmove "$main" 10 40
sleep 1
shot "$info" "$shots/info-window.png"
shot "$main" "$shots/main-before.png"
import -window root "$shots/screen-before.png"

# The installation as it was, to know when the undo has put it back.
older=$(mktemp -d)
trap 'kill $app 2>/dev/null || true; rm -rf "$older"' EXIT
cp -p "$taron"/* "$older/"

eval "$(xdotool getwindowgeometry --shell "$main")"
# "Pobierz aktualizacje" sits in the bottom panel, above the status bar.
xdotool mousemove --window "$main" 314 $((HEIGHT - 51)) click 1
echo "demo: download button pressed"

# Done when every published file is in place (or after a minute, and the
# check below names what is missing).
installed() {
  local f
  for f in "$product"/*; do
    cmp -s "$f" "$taron/$(basename "$f")" || return 1
  done
}
for i in $(seq 600); do
  installed && break
  sleep 0.1
done
# The counter and the captions follow the last file.
sleep 1
shot "$main" "$shots/main-after.png"
import -window root "$shots/screen-after.png"
echo "demo: installation finished"
for f in "$product"/*; do
  name=$(basename "$f")
  if cmp -s "$f" "$taron/$name"; then
    echo "demo: $name installed as published"
  else
    echo "demo: $name differs from the published file" >&2
    exit 1
  fi
done

# "Cofnij aktualizację" sits right of the download button; its question box
# takes "Tak" as the default answer.
xdotool mousemove --window "$main" 530 $((HEIGHT - 51)) click 1
echo "demo: undo button pressed"
question=$(wait_window '^Potwierdzenie$' 10)
xdotool windowfocus --sync "$question" key Return
# Done when the folder holds what it held before the download again.
undone() {
  local f
  for f in "$taron"/*; do
    cmp -s "$f" "$older/$(basename "$f")" || return 1
  done
  for f in "$older"/*; do
    [ -e "$taron/$(basename "$f")" ] || return 1
  done
}
for i in $(seq 300); do
  undone && break
  sleep 0.1
done
# The list is built again after the undo.
sleep 2
shot "$main" "$shots/main-undone.png"
import -window root "$shots/screen-undone.png"
echo "demo: installation undone"
