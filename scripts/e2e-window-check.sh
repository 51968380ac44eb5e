#!/usr/bin/env bash
# End-to-end check of the real window in a real X server.
#
#   scripts/e2e-window-check.sh [BIN_DIR [SCREENSHOT [RUN_SCREENSHOT]]]
#
# BIN_DIR holds the built tessarine (default: build/bin); SCREENSHOT is where the picture
# of the window goes (default: docs/screenshot.png), RUN_SCREENSHOT the picture taken
# during a long run (default: SCREENSHOT with "-run" before ".png"). Starts Xvfb on a free display with
# openbox, runs a copy of tessarine from a temporary program folder with HOME, the XDG
# folders and the runtime folder in temporary folders (the user's own settings and
# profiles are never touched), and checks:
#   - the window appears, captioned "Tessarine", at least at the minimum client size;
#   - a second instance, started while the first is minimised, shows its box; after
#     Return on the box it ends without showing a window, and the first is restored
#     and active;
#   - a sync run typed into the window copies the local tree and fills the log pane;
#   - a slip: a synced profile's local folder changed by a typo to another (empty)
#     folder, Enter at every box: the save box shows old → new, the question before the
#     drive would lose its files answers いいえ, and no drive file is deleted; the
#     window's end-of-run summary is taken as SUMMARY_SHOT (SCREENSHOT with "-summary"
#     before ".png");
# then takes the screenshot, and goes on with a long run (100,000 files):
#   - mid-run the progress row is on screen (its bar drawn in the highlight colour);
#   - minimised and restored mid-run, the whole window is painted again at once (the
#     picture is compared against a black frame);
#   - the question the run asks at its end has the buttons はい / いいえ / キャンセル
#     (read through the box's Ctrl+C copy of its texts); キャンセル ends the run and the
#     progress row goes.
# Exits 0 when every check passed, 77 when a tool is missing.
# Needs: Xvfb, openbox, xdotool, xwininfo/xprop/xdpyinfo (x11-utils), import/convert/compare
# (imagemagick), xclip.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
bin_dir="$(cd "${1:-$repo/build/bin}" && pwd)"
shot="${2:-$repo/docs/screenshot.png}"
mkdir -p "$(dirname "$shot")"
shot="$(cd "$(dirname "$shot")" && pwd)/$(basename "$shot")"
run_shot="${3:-${shot%.png}-run.png}"
mkdir -p "$(dirname "$run_shot")"
run_shot="$(cd "$(dirname "$run_shot")" && pwd)/$(basename "$run_shot")"
summary_shot="${shot%.png}-summary.png"
[[ -x "$bin_dir/tessarine" ]] || { echo "e2e: no tessarine in $bin_dir" >&2; exit 2; }
for tool in Xvfb openbox xdotool xwininfo xprop xdpyinfo import convert compare xclip; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/install-deps.sh test)" >&2; exit 77; }
done

start_time=$(date +%s)
work="$(mktemp -d /tmp/tess-e2e.XXXXXX)"
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

step() { echo "e2e: $*"; }
fail() {
  echo "e2e: FAILED: $*" >&2
  [[ -n "${DISPLAY:-}" ]] && import -window root "$work/failure.png" 2>/dev/null &&
    cp "$work/failure.png" "${shot%.png}-failure.png" && echo "e2e: screen at failure: ${shot%.png}-failure.png" >&2
  exit 1
}
# Polls a command until it succeeds; fails with message after seconds.
wait_for() {
  local seconds=$1 message=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "$message"
    sleep 0.1
  done
}

# --- a private environment: program folder, home, settings, runtime folder ---
mkdir -p "$work"/{prog,home,config,data,cache,run,local/sub,usb}
chmod 700 "$work/run"
cp "$bin_dir/tessarine" "$work/prog/"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8 LC_ALL=C.UTF-8
unset SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS || true
printf 'first file\r\n' >"$work/local/readme.txt"
printf 'second file\r\n' >"$work/local/sub/notes.txt"
printf 'third file\r\n' >"$work/local/sub/todo.txt"

# --- X server on a free display, with a window manager ---
dpi=96
exec 3>"$work/display"
# No key repeat (-r): on a busy machine the release of a key that xdotool presses can come
# late enough for the server to repeat it, and a repeated Return that outlives a box
# reaches the main window and starts another run.
Xvfb -displayfd 3 -screen 0 1024x640x24 -dpi "$dpi" -nolisten tcp -noreset -r >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 15 "Xvfb did not start" test -s "$work/display"
export DISPLAY=":$(head -n1 "$work/display")"
wait_for 10 "X server $DISPLAY does not answer" xdpyinfo
server_dpi=$(xdpyinfo | sed -n 's/.*resolution: *\([0-9]*\)x.*/\1/p' | head -n1)
step "X server $DISPLAY at $server_dpi dpi"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 10 "openbox did not start" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

min_w=$(((5775 * server_dpi + 1439) / 1440))
min_h=$(((3285 * server_dpi + 1439) / 1440))

map_state() { xwininfo -id "$1" | sed -n 's/.*Map State: *//p'; }
wm_state() { xprop -id "$1" WM_STATE | sed -n 's/.*window state: *//p'; }
visible_windows_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }

# --- first instance ---
"$work/prog/tessarine" >"$work/first.log" 2>&1 &
first_pid=$!
pids+=($first_pid)
wait_for 60 "the window did not appear" sh -c "xdotool search --onlyvisible --name '^Tessarine\$' | grep -q ."
wid=$(visible_windows_named Tessarine | head -n1)
[[ "$(xdotool getwindowname "$wid")" == "Tessarine" ]] || fail "caption is not Tessarine"
read -r w h < <(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
step "window $wid 'Tessarine', client ${w}x${h} (minimum ${min_w}x${min_h})"
((w >= min_w && h >= min_h)) || fail "client ${w}x${h} is below the minimum ${min_w}x${min_h}"

# --- second instance while the first is minimised ---
xdotool windowminimize --sync "$wid"
wait_for 5 "the window did not minimise" sh -c "xprop -id $wid WM_STATE | grep -q Iconic"
step "first window minimised"
"$work/prog/tessarine" >"$work/second.log" 2>&1 &
second_pid=$!
pids+=($second_pid)
box=""
deadline=$((SECONDS + 60))
while [[ -z "$box" ]]; do
  ((SECONDS < deadline)) || fail "the second instance showed no box"
  for candidate in $(visible_windows_named Tessarine); do
    [[ "$candidate" != "$wid" ]] && box=$candidate
  done
  sleep 0.1
done
[[ "$(wm_state "$wid")" == "Iconic" ]] || fail "the first window came back before the box was answered"
step "second instance shows its box ($box)"
[[ -z "$(visible_windows_named dummy)" ]] || fail "the second instance shows a window"
# Return goes to the box once it has the focus; on a busy machine that takes a while, so
# it is pressed (again, while the box still shows) until the second instance ends. Never
# while another window has the focus: Return there would start a run.
box_has_focus() {
  [[ "$(xdotool getactivewindow 2>/dev/null)" == "$box" || "$(xdotool getwindowfocus 2>/dev/null)" == "$box" ]]
}
xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box"
deadline=$((SECONDS + 60))
next_key=0
while kill -0 "$second_pid" 2>/dev/null; do
  ((SECONDS < deadline)) || fail "the second instance did not end"
  if ((SECONDS >= next_key)) && xwininfo -id "$box" 2>/dev/null | grep -q IsViewable; then
    if box_has_focus; then
      xdotool key --clearmodifiers Return
    else
      xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box" 2>/dev/null || true
    fi
    next_key=$((SECONDS + 3))
  fi
  sleep 0.1
done
second_status=0
wait "$second_pid" || second_status=$?
((second_status == 0)) || fail "the second instance ended with status $second_status: $(cat "$work/second.log")"
step "second instance ended (status 0)"
wait_for 10 "the first window is not restored" sh -c "xprop -id $wid WM_STATE | grep -q Normal"
[[ "$(map_state "$wid")" == "IsViewable" ]] || fail "the first window is not viewable"
wait_for 10 "the first window is not active" sh -c "[ \"\$(xdotool getactivewindow)\" = $wid ]"
step "first window restored and active"
kill -0 "$first_pid" 2>/dev/null || fail "the first instance has gone"

# --- a small sync run, typed in as a user does ---
xdotool windowsize --sync "$wid" 640 400 2>/dev/null || true
# The clicks below follow the size the window has; wait a while for it to settle.
deadline=$((SECONDS + 10))
until xwininfo -id "$wid" | grep -q 'Width: 640$' || ((SECONDS >= deadline)); do sleep 0.1; done
sleep 0.3
px() { echo $((($1 * server_dpi + 720) / 1440)); }
click_at() { # twips inside the client area
  xdotool mousemove --window "$wid" "$(px "$1")" "$(px "$2")" click 1
  sleep 0.1
}
# A new profile asks for its password first: Return on the empty box keeps it plain.
# Pressed (again, while the box shows) only when the box has the focus.
answer_password_box() {
  local title="暗号化しない場合はキャンセル" pw="" deadline=$((SECONDS + 30))
  until [[ -n "$pw" ]]; do
    ((SECONDS < deadline)) || fail "no password question for the new profile"
    pw=$(visible_windows_named "$title" | head -1)
    sleep 0.1
  done
  deadline=$((SECONDS + 30))
  while xwininfo -id "$pw" 2>/dev/null | grep -q IsViewable; do
    ((SECONDS < deadline)) || fail "the password question did not close"
    if [[ "$(xdotool getactivewindow 2>/dev/null)" == "$pw" || "$(xdotool getwindowfocus 2>/dev/null)" == "$pw" ]]; then
      xdotool key --clearmodifiers Return
      sleep 1
    else
      xdotool windowactivate --sync "$pw" 2>/dev/null || xdotool windowfocus --sync "$pw" 2>/dev/null || true
    fi
    sleep 0.1
  done
}
click_at 1500 270    # cmbEnviron
xdotool type --delay 20 "demo"
click_at 1500 615    # Text1
xdotool type --delay 10 "$work/local"
click_at 1500 975    # Text2
xdotool type --delay 10 "$work/usb"
xdotool key Return
answer_password_box
wait_for 20 "the run copied nothing" test -f "$work/usb/sub/todo.txt"
wait_for 10 "no profile file" test -f "$work/prog/demo.ini"
cmp -s "$work/local/sub/notes.txt" "$work/usb/sub/notes.txt" || fail "the copy differs"
sleep 0.5
step "sync run copied the local tree; profile demo.ini written"


shoot_window() { # shoot_window FILE: the window with its frame
  local x y w h fl fr ft fb cx cy
  read -r x y < <(xwininfo -id "$wid" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}')
  read -r w h < <(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
  read -r fl fr ft fb < <(xprop -id "$wid" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',' ; echo)
  fl=${fl:-0} fr=${fr:-0} ft=${ft:-0} fb=${fb:-0}
  cx=$((x - fl)) cy=$((y - ft))
  ((cx < 0)) && cx=0
  ((cy < 0)) && cy=0
  import -window root -crop "$((w + fl + fr))x$((h + ft + fb))+$cx+$cy" +repage "$1"
}

# --- a slip of the keyboard in a synced profile's folder, then Enter at every box ---
# 12 files (more than the few a side may lose without the question) synced to the
# drive; then the local folder is changed to "slop", a folder that holds none of them.
mkdir -p "$work/slip" "$work/slipusb" "$work/slop"
for i in $(seq -w 1 12); do printf 'file %s\r\n' "$i" >"$work/slip/f$i.txt"; done
run_log="$HOME/.local/state/tessarine/slip.log"
runs_logged() { [[ -f "$run_log" ]] && grep -c '^=== ' "$run_log" || echo 0; }
# A box of the run or the command: a window captioned Tessarine other than the main one.
find_box() {
  local candidate
  for candidate in $(visible_windows_named Tessarine); do
    [[ "$candidate" != "$wid" ]] && { echo "$candidate"; return 0; }
  done
  return 1
}
# Presses Return on every box that shows until the run log holds $1 runs; prints the
# boxes' texts (Ctrl+C copies) into $2.
enter_at_every_box() {
  local want=$1 texts=$2 box deadline=$((SECONDS + 60)) last=""
  : >"$texts"
  while (($(runs_logged) < want)); do
    ((SECONDS < deadline)) || fail "the slip run did not end (boxes: $(cat "$texts"))"
    if box=$(find_box); then
      xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box" 2>/dev/null || true
      if [[ "$(xdotool getactivewindow 2>/dev/null)" == "$box" || "$(xdotool getwindowfocus 2>/dev/null)" == "$box" ]]; then
        if [[ "$box" != "$last" ]]; then
          xdotool key --clearmodifiers ctrl+c
          sleep 0.3
          { xclip -o -selection clipboard 2>/dev/null || true; echo; } >>"$texts"
          last=$box
        fi
        xdotool key --clearmodifiers Return
        # On a busy machine the box may take a while to go: a second Return meanwhile
        # would reach the main window and start another run.
        for _ in $(seq 100); do
          visible_windows_named Tessarine | grep -qx "$box" || break
          sleep 0.1
        done
      fi
    fi
    sleep 0.1
  done
}
# The run log is written when a run has ended: the fields take input again.
wait_for 30 "the demo run did not end" test -s "$HOME/.local/state/tessarine/demo.log"
xdotool windowactivate --sync "$wid" 2>/dev/null || true
click_at 1500 270    # cmbEnviron
xdotool key ctrl+a BackSpace
xdotool type --delay 20 "slip"
click_at 1500 615    # Text1
xdotool key ctrl+a BackSpace
xdotool type --delay 10 "$work/slip"
click_at 1500 975    # Text2
xdotool key ctrl+a BackSpace
xdotool type --delay 10 "$work/slipusb"
xdotool key Return
answer_password_box
wait_for 30 "the slip profile's first run did not end" sh -c "[ \"\$(grep -c '^=== ' '$run_log' 2>/dev/null)\" = 1 ]"
(($(find "$work/slipusb" -type f -not -name '.*' | wc -l) == 12)) || fail "the slip profile's first run did not copy 12 files"
grep -q '  リムーバブル: コピー 12、更新 0、削除 0' "$run_log" || fail "no summary in the run log: $(cat "$run_log")"
sleep 0.5
shoot_window "$work/summary.png"
mv "$work/summary.png" "$summary_shot"
step "slip profile synced (12 files); summary screenshot: $summary_shot"
click_at 1500 615    # Text1: the typo
xdotool key ctrl+a BackSpace
xdotool type --delay 10 "$work/slop"
xdotool key Return
enter_at_every_box 2 "$work/slip-boxes.txt"
grep -q "ローカル： $work/slip/ → $work/slop/" "$work/slip-boxes.txt" || fail "the save box did not show old → new: $(cat "$work/slip-boxes.txt")"
grep -q "記録のあるファイルのほとんどがありません" "$work/slip-boxes.txt" || fail "no question before the drive's files would go: $(cat "$work/slip-boxes.txt")"
(($(find "$work/slipusb" -type f -not -path '*/.Trash*' -not -name '.*' | wc -l) == 12)) || fail "drive files were deleted after Enter at every box"
tail -n 3 "$run_log" | grep -q "キャンセルしたため" || fail "the slip run's summary does not say it was cancelled: $(tail -n 5 "$run_log")"
step "slip: Enter at every box deleted no drive file"

# --- the folder picker: opens at its fixed place; Cancel leaves the field alone ---
# Command1 sits at the right edge of the stretched window. It is enabled again only when
# the run has ended, after its flush of the drive, which takes its time on a busy machine:
# the button is clicked again every few seconds until the picker shows (a click on the
# window while the modal picker is open goes nowhere).
read -r cw < <(xwininfo -id "$wid" | awk '/Width:/ {print $2}')
picker=""
deadline=$((SECONDS + 60))
next_click=0
while [[ -z "$picker" ]]; do
  ((SECONDS < deadline)) || fail "the folder picker did not appear"
  if ((SECONDS >= next_click)); then
    xdotool mousemove --window "$wid" $((cw - $(px 735) + $(px 300))) "$(px 607)" click 1
    next_click=$((SECONDS + 4))
  fi
  picker=$(visible_windows_named "フォルダー選択" | head -n1)
  sleep 0.1
done
# The window manager places it once it is mapped: the place is read when it has settled.
picker_geometry() { xwininfo -id "$picker" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'; }
expected_geometry="$(px 2760) $(px 3630) $(px 6000) $(px 3195)"
deadline=$((SECONDS + 10))
while [[ "$(picker_geometry)" != "$expected_geometry" ]] && ((SECONDS < deadline)); do sleep 0.1; done
read -r px_ py_ pw ph < <(picker_geometry)
step "folder picker $picker at $px_,$py_ client ${pw}x${ph}"
[[ "$pw $ph" == "$(px 6000) $(px 3195)" ]] || fail "picker client ${pw}x${ph}, expected $(px 6000)x$(px 3195)"
[[ "$px_ $py_" == "$(px 2760) $(px 3630)" ]] || fail "picker at $px_,$py_, expected $(px 2760),$(px 3630)"
if [[ -n "${TESS_E2E_PICKER_SHOT:-}" ]]; then  # a picture of the picker, on request
  sleep 0.3
  import -window "$picker" "$TESS_E2E_PICKER_SHOT"
fi
xdotool mousemove --window "$picker" "$(px 5287)" "$(px 787)" click 1   # CancelButton
wait_for 10 "the folder picker did not close" sh -c "! xdotool search --onlyvisible --name '^フォルダー選択\$' | grep -q ."
step "folder picker cancelled"

# --- screenshot of the window with its frame ---
shoot_window "$work/shot.png"
mv "$work/shot.png" "$shot"
step "screenshot: $shot"

# --- a long run: progress row, repaint after minimise and restore, a question ---
# 100 folders of 1,000 files, and one file new on both sides at the root: the root's
# files come after its folders, so the question comes at the end of the local pass. The
# tree is large enough that the copies are still going when the window is minimised and
# restored, however fast they are made.
mkdir -p "$work/big" "$work/usb2"
for d in $(seq -w 1 100); do
  mkdir -p "$work/big/d$d"
  (cd "$work/big/d$d" && seq -w 1 1000 | sed 's/$/.txt/' | xargs touch)
done
printf 'local\r\n' >"$work/big/both.txt"
printf 'removable\r\n' >"$work/usb2/both.txt"
total_files=100001
copied() { find "$work/usb2" -type f | wc -l; }
client_size() { xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}'; }
# Pixels of the bottom strip of the log pane's place drawn in the highlight colour
# (the progress bar's chunk).
row_highlight() { # row_highlight FILE (a picture of the client area)
  local cw ch strip
  read -r cw ch < <(identify -format '%w %h\n' "$1")
  strip=$(( $(px 600) ))
  convert "$1" -crop "$((cw - 2 * $(px 120)))x${strip}+$(px 120)+$((ch - $(px 120) - strip))" +repage \
    -fuzz 12% -fill black +opaque "#308cc6" -fill white -opaque "#308cc6" \
    -format '%[fx:round(mean*w*h)]' info:
}
click_at 1500 270    # cmbEnviron
xdotool key ctrl+a BackSpace
xdotool type --delay 20 "long"
click_at 1500 615    # Text1
xdotool key ctrl+a BackSpace
xdotool type --delay 10 "$work/big"
click_at 1500 975    # Text2
xdotool key ctrl+a BackSpace
xdotool type --delay 10 "$work/usb2"
xdotool key Return
answer_password_box
wait_for 60 "the long run did not start copying" sh -c "[ \$(find '$work/usb2' -type f | wc -l) -gt 2 ]"
# The bar grows with the files done: on a busy machine it takes a while to show.
deadline=$((SECONDS + 60))
until import -window "$wid" "$work/mid.png" && (($(row_highlight "$work/mid.png") > 20)); do
  (($(copied) < total_files && SECONDS < deadline)) || break  # the checks below fail
  sleep 0.2
done
shoot_window "$work/mid-frame.png"
n=$(copied)
((n < total_files)) || fail "the long run ended before the mid-run picture"
lit=$(row_highlight "$work/mid.png")
step "mid-run: $n files copied, progress bar $lit pixels"
((lit > 20)) || fail "no progress row mid-run (bar pixels: $lit)"
cp "$work/mid-frame.png" "$run_shot"
step "screenshot during a run: $run_shot"

xdotool windowminimize --sync "$wid"
wait_for 5 "the window did not minimise mid-run" sh -c "xprop -id $wid WM_STATE | grep -q Iconic"
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowmap --sync "$wid"
wait_for 5 "the window did not come back mid-run" sh -c "xprop -id $wid WM_STATE | grep -q Normal"
sleep 0.4
import -window "$wid" "$work/restored.png"
n=$(copied)
((n < total_files)) || fail "the long run ended before the restored picture"
read -r cw ch < <(identify -format '%w %h\n' "$work/restored.png")
convert -size "${cw}x${ch}" xc:black "$work/black.png"
painted=$(compare -metric AE -fuzz 8% "$work/restored.png" "$work/black.png" null: 2>&1 || true)
painted=${painted%% *}
step "restored mid-run ($n files copied): $painted of $((cw * ch)) pixels differ from a black frame"
((painted * 100 >= cw * ch * 97)) || fail "the window is not repainted after a restore mid-run ($painted of $((cw * ch)) pixels)"

# The question: its buttons read はい / いいえ / キャンセル.
box=""
deadline=$((SECONDS + 60))
while [[ -z "$box" ]]; do
  ((SECONDS < deadline)) || fail "the long run asked no question"
  for candidate in $(visible_windows_named Tessarine); do
    [[ "$candidate" != "$wid" ]] && box=$candidate
  done
  sleep 0.2
done
# Ctrl+C once the box has the focus: pressed again until the clipboard holds its text.
xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box"
: >"$work/box.txt"
deadline=$((SECONDS + 30))
while ! grep -q キャンセル "$work/box.txt"; do
  ((SECONDS < deadline)) || break  # the checks below say what is missing
  sleep 0.3
  xdotool key --clearmodifiers ctrl+c
  sleep 0.3
  xclip -o -selection clipboard >"$work/box.txt" 2>/dev/null || true
done
buttons=$(tail -n 2 "$work/box.txt" | head -n 1 | tr -d '&' | sed 's/([A-Z])//g')
step "question box $box, buttons: $buttons"
for word in はい いいえ キャンセル; do
  grep -q "$word" <<<"$buttons" || fail "the question's buttons lack $word: $(cat "$work/box.txt")"
done
grep -q "両方で新規に作成されているファイルです。" "$work/box.txt" || fail "the box is not the both-new question: $(cat "$work/box.txt")"
xdotool key --clearmodifiers Escape
wait_for 10 "the question did not close" sh -c "! xwininfo -id $box 2>/dev/null | grep -q IsViewable"
# The run ends once the drive has been flushed (which can take a while after 100,000 new
# files); then the row goes.
row_gone() { import -window "$wid" "$work/after.png" && (($(row_highlight "$work/after.png") <= 20)); }
wait_for 60 "the progress row is still shown after the run" row_gone
[[ "$(cat "$work/big/both.txt")" == $'local\r' ]] || fail "キャンセル changed both.txt"
step "キャンセル ended the run; the progress row has gone"

kill "$first_pid" 2>/dev/null || true
step "passed in $(($(date +%s) - start_time)) s"
