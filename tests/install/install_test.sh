#!/usr/bin/env bash
# The installed system as a user gets it: installs the library, the data and
# kestra to a fresh prefix; checks the layout, the soname and the desktop
# entries; builds a C client against the installed library with pkg-config and
# with find_package(axlink) and runs both against simctl; answers --help and
# --version from the installed kestra; and starts it offscreen with nothing
# but the installed data, until it has read its font from share/kestra.
#
# install_test.sh BUILD WORK LIBDIR SIMCTL DB CC CXX GENERATOR [SANITIZER FLAGS]
set -euo pipefail
build=$1 work=$2 libdir=$3 simctl=$4 db=$5 cc=$6 cxx=$7 generator=$8 sanitize=${9:-}
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "install test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/run"
prefix=$work/prefix
for component in library data kestra; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done

# ---- the layout
for f in bin/kestra "include/axlink.h" "$libdir/libaxlink.so" "$libdir/pkgconfig/axlink.pc" \
         "$libdir/cmake/axlink/axlinkConfig.cmake" "$libdir/cmake/axlink/axlinkConfigVersion.cmake" \
         share/kestra/fonts/myFontm.bmm share/applications/kestra.desktop share/applications/grafvue.desktop; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
soname=$(readelf -d "$prefix/$libdir/libaxlink.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
case "$soname" in libaxlink.so.[0-9]*) ;; *) fail "libaxlink.so has the soname '$soname'";; esac
[ -f "$prefix/$libdir/$soname" ] || fail "$soname is not installed"
desktop-file-validate "$prefix"/share/applications/kestra.desktop "$prefix"/share/applications/grafvue.desktop

# ---- a C client built with pkg-config, and one built with find_package
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
read -r -a pc_cflags <<<"$(pkg-config --cflags axlink)"
read -r -a pc_libs <<<"$(pkg-config --libs axlink)"
read -r -a san <<<"$sanitize"
if [ ${#san[@]} -eq 0 ]; then
  "$cc" "${pc_cflags[@]}" "$here/client.c" "${pc_libs[@]}" -Wl,-rpath,"$prefix/$libdir" -o "$work/client_pc"
else
  # A sanitizer build of the library needs the sanitizers' C++ runtime in the
  # program, which the C++ driver links.
  "$cc" "${san[@]}" "${pc_cflags[@]}" -c "$here/client.c" -o "$work/client.o"
  "$cxx" "${san[@]}" "$work/client.o" "${pc_libs[@]}" -Wl,-rpath,"$prefix/$libdir" -o "$work/client_pc"
fi
cmake -S "$here/client_project" -B "$work/client_project" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCLIENT_SANITIZE="$sanitize" >/dev/null
cmake --build "$work/client_project" >/dev/null

exec 3< <(exec "$simctl" --db "$db" --pty)
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
read -r pty <&3 || fail "simctl gave no terminal"
for client in "$work/client_pc" "$work/client_project/client"; do
  COM7=$pty XNR_SAV=$work/run KESTRA_MACHINE_SETTINGS=$work/no-machine-settings.ini "$client" "$db" ||
    fail "$client failed"
done
kill "$sim_pid"
exec 3<&-

# ---- the installed kestra, from its own data only
"$prefix/bin/kestra" --version | grep -qx "kestra [0-9][0-9.]*" || fail "kestra --version"
"$prefix/bin/kestra" --help | grep -q "^usage: kestra" || fail "kestra --help"
want="font myFontm.bmm read from $(realpath "$prefix")/share/kestra/fonts/myFontm.bmm"
exec 4< <(cd "$work/run" && exec env -u XNR_BMM QT_QPA_PLATFORM=offscreen KESTRA_LOG=info \
  KESTRA_MACHINE_SETTINGS="$work/no-machine-settings.ini" "$prefix/bin/kestra" 2>&1 >/dev/null)
kestra_pid=$!
trap 'kill "$kestra_pid" 2>/dev/null || true' EXIT
found=""
while IFS= read -r line <&4; do
  case "$line" in *"[bmm_font] font myFontm.bmm read from"*) found=${line#*\[bmm_font\] }; break;; esac
done
kill "$kestra_pid" 2>/dev/null || true
[ "$found" = "$want" ] || fail "kestra read its font as '${found:-nothing}', expected '$want'"
echo "install test: passed"
