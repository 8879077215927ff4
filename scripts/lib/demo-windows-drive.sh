#!/usr/bin/env bash
# Drives MorvaneUpd2.exe under Wine on the X server of $DISPLAY with
# win_window_driver.exe: waits for the start pass, takes screenshots,
# presses "Pobierz aktualizacje", waits for the counter and checks every
# installed file, then presses "Cofnij aktualizację", answers "Tak" and waits
# for the undo's counter; closes the window at the end.
# demo-windows-drive.sh UPDATER DRIVER SHOTDIR PRODUCT_DIR TARON_DIR; the
# prefix and the update source come from the environment.
set -euo pipefail
updater=$1 driver=$2 shots=$3 product=$4 taron=$5
wine=/usr/lib/wine/wine64

# The folder as argument: the information page stays shut.
"$wine" "$updater" 'C:\Program Files\Morvane\TaRoN' & app=$!
trap 'kill $app 2>/dev/null || true' EXIT

drive() { "$wine" "$driver" "$@"; }

# until_text ID PREFIX SECONDS: prints the control's text once it begins
# with PREFIX.
until_text() {
  local i text
  for i in $(seq $(($3 * 2))); do
    text=$(drive text "$1") || true
    if [[ $text == "$2"* ]]; then echo "$text"; return 0; fi
    sleep 0.5
  done
  echo "demo: $1 never read '$2...' (last: '$text')" >&2
  return 1
}

# shot FILE: the main window's part of the screen, a box over it included.
shot() {
  local x y w h
  read -r x y w h < <(drive rect TfrmMain)
  import -window root -crop "${w}x${h}+$((x < 0 ? 0 : x))+$((y < 0 ? 0 : y))" +repage "$shots/$1"
}

# Short waits one after another: a driver started together with the window
# now and then hangs under Wine, so each is cut off and started again.
for i in $(seq 60); do
  timeout 30 "$wine" "$driver" wait 'Morvane Updater-2' 2000 2>/dev/null && break
  [ "$i" -lt 60 ] || { echo "demo: no main window" >&2; exit 1; }
done
echo "demo: main window is up; start pass running"
for i in $(seq 240); do
  drive state idSbRefreshList | grep -q enabled=1 && break
  sleep 0.5
done
drive gone TfrmSplash 30000
echo "demo: start pass done; the list:"
drive rows | sed 's/^/demo:   /'
shot main-before.png
import -window root "$shots/screen-before.png"

drive click idBbtPobierz
echo "demo: download button pressed"
echo "demo: $(until_text idLabel1 'Liczba zaktualizowanych plików: ' 120)"
shot main-after.png
(cd "$product" && for name in *; do
  cmp -s "$name" "$taron/$name" || { echo "demo: $name differs from the published file" >&2; exit 1; }
done)
echo "demo: every published file is installed as published"

drive click idBbtCofnij
echo "demo: undo button pressed; the question:"
drive box 10000 | sed 's/^/demo:   /'
shot undo-question.png
drive answer IDYES
echo "demo: $(until_text idLabel1 'Liczba przywróconych plików: ' 120)"
shot main-undone.png
import -window root "$shots/screen-undone.png"
echo "demo: installation undone"
drive close
wait "$app" || true
