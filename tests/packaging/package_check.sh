#!/usr/bin/env bash
# Builds the Debian package from an existing build folder (CPack, nothing is compiled),
# checks what it holds, unpacks it into a temporary root with `dpkg -x` and runs the
# installed tessarine-cli from there: --help, one sync of two small folders, and the
# default profile folder of an installed program (the user's XDG configuration folder,
# never the program folder). Runs lintian on the package when it is there.
#
#   tests/packaging/package_check.sh BUILD_DIR CPACK
#
# Exits 77 when dpkg-deb or dpkg-shlibdeps is missing. The unpacked programs take their
# libraries from the system, as the installed package does.
set -euo pipefail

build_dir="$(cd "${1:?BUILD_DIR}" && pwd)"
cpack="${2:?CPACK}"
for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing (dpkg, dpkg-dev)"; exit 77; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8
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

# The package, into this script's folder: the build folder is only read.
"$cpack" --config "$build_dir/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
debs=("$work"/pkg/tessarine_*.deb)
[[ -f "${debs[0]}" ]] || { echo "no package made" >&2; cat "$work/cpack.log" >&2; exit 1; }
deb="${debs[0]}"
echo "package: $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files.txt"
for f in /usr/bin/tessarine /usr/bin/tessarine-cli /usr/share/applications/tessarine.desktop \
         /usr/share/icons/hicolor/256x256/apps/tessarine.png \
         /usr/share/icons/hicolor/scalable/apps/tessarine.svg \
         /usr/share/man/man1/tessarine-cli.1.gz /usr/share/man/man1/tessarine.1.gz \
         /usr/share/metainfo/tessarine.metainfo.xml /usr/share/doc/tessarine/copyright; do
  check "the package holds $f" grep -qx "$f" "$work/files.txt"
done
check "nothing outside /usr" test -z "$(grep -v '^/usr/' "$work/files.txt" | grep -vx '/' || true)"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
check "the dependencies name the libraries the programs link" \
  grep -q 'libqt6widgets6.*libicu\|libicu.*libqt6widgets6' <<<"$depends"
# No maintainer script: removing the package or installing over it touches no profile,
# stamp or log of a user.
dpkg-deb --ctrl-tarfile "$deb" | tar -t >"$work/control.txt"
check "no maintainer scripts" test -z "$(grep -E 'preinst|postinst|prerm|postrm' "$work/control.txt" || true)"

root="$work/root"
dpkg -x "$deb" "$root"
cli="$root/usr/bin/tessarine-cli"
check "--help of the installed program" sh -c "'$cli' --help >'$work/help.txt'"
check "the help names its options" grep -q -- '--profile-dir DIR' "$work/help.txt"

# One sync of two small folders, each with a file the other lacks.
mkdir -p "$work/local/sub" "$work/drive" "$work/profiles"
echo "written here" >"$work/local/sub/here.txt"
echo "written on the drive" >"$work/drive/there.txt"
check "a sync with the installed program" sh -c "'$cli' --profile-dir '$work/profiles' \
  --local '$work/local/' --removable '$work/drive/' two </dev/null >'$work/out.txt' 2>&1"
cat "$work/out.txt"
check "the local file reached the drive" cmp -s "$work/local/sub/here.txt" "$work/drive/sub/here.txt"
check "the drive's file reached the local folder" cmp -s "$work/drive/there.txt" "$work/local/there.txt"
check "the profile stamps both files" \
  sh -c "grep -q '^sub/here.txt=' '$work/profiles/two.ini' && grep -q '^there.txt=' '$work/profiles/two.ini'"

# Installed, the program keeps its profiles in $XDG_CONFIG_HOME/tessarine: run it as a
# user who cannot write the unpacked /usr/bin (nobody, when this runs as root; else the
# folder is made read-only).
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  if command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
    chmod 0755 "$work"
    mkdir -p "$work/user"
    chown nobody "$work/user"
  fi
else
  mkdir -p "$work/user"
  chmod a-w "$root/usr/bin"
fi
if [[ ! -d "$work/user" ]]; then
  echo "SKIPPED the installed profile folder: no setpriv or user nobody to run as"
else
  if "${as_user[@]}" env -u XDG_CONFIG_HOME HOME="$work/user" XDG_DATA_HOME="$work/user/data" \
      XDG_STATE_HOME="$work/user/state" sh -c "mkdir '$work/user/l' '$work/user/r' &&
      echo a >'$work/user/l/a.txt' &&
      '$cli' --local '$work/user/l/' --removable '$work/user/r/' home </dev/null" \
      >"$work/out2.txt" 2>&1; then
    echo "ok: a sync with the default profile folder"
  else
    echo "FAILED: a sync with the default profile folder" >&2
    cat "$work/out2.txt" >&2
    fail=1
  fi
  check "its profile is in ~/.config/tessarine" test -f "$work/user/.config/tessarine/home.ini"
  check "that folder is the user's alone" \
    test "$(stat -c %a "$work/user/.config/tessarine")" = 700
  check "the program folder got no profile" test -z "$(find "$root/usr/bin" -name '*.ini*')"
  chmod u+w "$root/usr/bin"
fi

if command -v lintian >/dev/null; then
  # Errors fail the check; warnings and notes are printed for the record.
  if lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1; then
    echo "ok: lintian finds no error"
  else
    echo "FAILED: lintian" >&2
    fail=1
  fi
  grep -v 'running with root privileges' "$work/lintian.txt" || true
else
  echo "SKIPPED lintian: it is not installed (scripts/install-deps.sh test)"
fi
exit "$fail"
