#!/usr/bin/env bash
# Check with an independent client of the freedesktop.org Trash (trash-cli): what a run
# of tessarine-cli deletes shows in `trash-list` with its original path, in the home
# trash and in the .Trash-$uid of a separate drive, and `trash-restore` puts a file back.
# Only the entries of the check's own files count: trash-cli lists the trash of every
# mounted file system, and a second drive with a trashed file of its own is mounted
# beside the first to keep it so.
#
#   tests/trash/trash_cli_check.sh BIN_DIR
#
# The drive is a tmpfs mounted by this script (needs root, or another mount permission);
# where it cannot mount, the drive part is skipped with the reason and the home part
# still runs. Exits 77 when trash-cli is missing (scripts/install-deps.sh test).
set -euo pipefail

bin_dir="$(cd "${1:?BIN_DIR}" && pwd)"
cli="$bin_dir/tessarine-cli"
[[ -x "$cli" ]] || { echo "trash check: no tessarine-cli in $bin_dir" >&2; exit 2; }
for tool in trash-list trash-restore; do
  command -v "$tool" >/dev/null || { echo "trash check: $tool is missing (trash-cli)" >&2; exit 77; }
done

work="$(mktemp -d)"
mounted=""
other=""
cleanup() {
  [[ -n "$mounted" ]] && umount "$mounted" 2>/dev/null || true
  [[ -n "$other" ]] && umount "$other" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The user's data folder is the script's own: the real user's trash is never touched.
export XDG_DATA_HOME="$work/data"
export LC_ALL=C.UTF-8
mkdir -p "$work/programs" "$work/local"
uid=$(id -u)
fail=0
check() {  # check DESCRIPTION COMMAND...: runs the command, reports and counts a failure
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    fail=1
  fi
}

drive="$work/drive"
mkdir -p "$drive"
if mount -t tmpfs -o size=16m,mode=0755 tessarine-trash-check "$drive" 2>"$work/mount.err"; then
  mounted="$drive"
  echo "drive: tmpfs mounted at $drive"
else
  echo "SKIPPED the drive part: cannot mount a file system here ($(head -c 200 "$work/mount.err"))"
fi

# Another drive with a trashed file of its own, as any machine may have mounted: trash-cli
# lists it too, and the checks below must look past it.
if [[ -n "$mounted" ]]; then
  mkdir -p "$work/other"
  if mount -t tmpfs -o size=1m,mode=0755 tessarine-trash-other "$work/other" 2>/dev/null; then
    other="$work/other"
    mkdir -p "$other/.Trash-$uid/files" "$other/.Trash-$uid/info"
    chmod 700 "$other/.Trash-$uid"
    echo "someone else's" >"$other/.Trash-$uid/files/old.txt"
    printf '[Trash Info]\nPath=/srv/elsewhere/old.txt\nDeletionDate=2026-01-01T09:00:00\n' \
      >"$other/.Trash-$uid/info/old.txt.trashinfo"
  fi
fi

# The trash-list lines of this check's own files: trash-cli lists the trash of every
# mounted file system, and other drives may have entries of their own.
own_trash_list() {
  { trash-list 2>"$work/list.err" || true; } | grep -F " $work/" || true
}

run() {  # run ANSWERS: one run of the profile, answers on standard input
  printf '%s' "$1" | "$cli" --profile-dir "$work/programs" --local "$work/local/" \
    --removable "$drive/" trash >"$work/out.txt" 2>"$work/err.txt" || {
    echo "tessarine-cli failed:" >&2
    cat "$work/out.txt" "$work/err.txt" >&2
    return 1
  }
}

# First run: both trees get the files and their stamps.
mkdir -p "$work/local/docs"
echo "kept" >"$work/local/kept.txt"
echo "local copy of report" >"$work/local/docs/report 1.txt"
echo "drive copy of notes" >"$work/local/docs/ノート.txt"
run ""

# Deleted on the drive: the run asks, and "y" sends the local copy to the home trash.
rm "$drive/docs/report 1.txt"
# Deleted locally: the run sends the drive's copy to the drive's trash without a question.
rm "$work/local/docs/ノート.txt"
run "y
"
grep -q "docs/report 1.txt  削除" "$work/out.txt" || { cat "$work/out.txt"; exit 1; }
check "the local copy left the local tree" test ! -e "$work/local/docs/report 1.txt"
check "the drive's copy left the drive" test ! -e "$drive/docs/ノート.txt"

own_trash_list >"$work/list.txt"
echo "--- trash-list, the entries of this check's files"
cat "$work/list.txt" "$work/list.err"
echo "---"
check "trash-list shows the local file with its original path" \
  grep -qE "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} $work/local/docs/report 1.txt\$" "$work/list.txt"
check "the home trash holds it" test -f "$XDG_DATA_HOME/Trash/files/report 1.txt"
if [[ -n "$mounted" ]]; then
  check "the drive's trash holds its file" test -f "$drive/.Trash-$uid/files/ノート.txt"
  check "the drive's trash is .Trash-$uid at the top of the drive, mode 0700" \
    test "$(stat -c %a "$drive/.Trash-$uid")" = 700
  check "trash-list shows the drive's file with its original path" \
    grep -qE "^[0-9-]{10} [0-9:]{8} $drive/docs/ノート.txt\$" "$work/list.txt"
else
  # Without a mount the "drive" is on the home's file system: the home trash takes it.
  check "trash-list shows the second file with its original path" \
    grep -qE "^[0-9-]{10} [0-9:]{8} $drive/docs/ノート.txt\$" "$work/list.txt"
fi

# trash-restore puts a file back where it was, from either trash.
( cd "$work" && echo 0 | trash-restore "$work/local/docs/report 1.txt" >/dev/null )
check "trash-restore put the local file back" \
  grep -qx "local copy of report" "$work/local/docs/report 1.txt"
( cd "$work" && echo 0 | trash-restore "$drive/docs/ノート.txt" >/dev/null )
check "trash-restore put the drive's file back" \
  grep -qx "drive copy of notes" "$drive/docs/ノート.txt"
own_trash_list >"$work/list.txt"
check "the trash holds none of this check's files again" test ! -s "$work/list.txt"
if [[ -n "$other" ]]; then
  check "trash-list still shows the other drive's entry" \
    bash -c 'trash-list 2>/dev/null | grep -qF " /srv/elsewhere/old.txt"'
  check "the other drive's trashed file stayed where it was" \
    test -f "$other/.Trash-$uid/files/old.txt"
fi

exit $fail
