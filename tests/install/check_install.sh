#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix elsewhere (the install must
# be relocatable), then builds and runs two outside hosts against it: one with CMake's
# find_package, one with pkg-config. Usage: check_install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1"
build_dir="$2"
work="$(mktemp -d /tmp/daridav-install-XXXXXX)"
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
prefix="$work/moved"
libdir="$(dirname "$(find "$prefix" -name 'libdaridav.so' | head -1)")"
test -x "$prefix/bin/daridav-debugview"
test -f "$prefix/include/daridav.h"
test -f "$prefix/share/man/man1/daridav-debugview.1"
test -f "$prefix/share/man/man3/daridav.3"
test "$(readlink "$libdir/libdaridav.so")" = libdaridav.so.1
test "$(readlink "$libdir/libdaridav.so.1")" = libdaridav.so.1.0.0

expect_records() {
  local log="$1"
  local count
  count="$(grep -c '^<p style=' "$log")"
  test "$count" -eq 4 || { echo "$log holds $count records, not 4" >&2; exit 1; }
  grep -q ':<p>   daridav 1\.0\.0' "$log"
  grep -q ':<p>   \[ERR!\] error' "$log"
}

cmake -S "$source_dir/tests/install/find_package" -B "$work/find_package" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/find_package" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/find_package/host" "$work/find_package.html"
expect_records "$work/find_package.html"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# A host links -ldaridav alone: log4cpp is only a private requirement.
libs="$(pkg-config --libs daridav)"
case "$libs" in
  *-ldaridav*log4cpp* | *log4cpp*-ldaridav*) echo "a host would link log4cpp: $libs" >&2; exit 1 ;;
  *-ldaridav*) ;;
  *) echo "no -ldaridav in: $libs" >&2; exit 1 ;;
esac
cc "$source_dir/tests/install/host.c" $(pkg-config --cflags --libs daridav) -o "$work/pkg_config_host"
LD_LIBRARY_PATH="$libdir" "$work/pkg_config_host" "$work/pkg_config.html"
expect_records "$work/pkg_config.html"
# A C++ host, as a C++ user builds one: asynchronous cancellation inside a call ends the
# thread as the call returns, never the process.
c++ "$source_dir/tests/install/cancelled_host.cc" $(pkg-config --cflags --libs daridav) -pthread \
  -o "$work/cancelled_host"
for run in 1 2 3; do
  rm -f "$work/cancelled.fifo"
  LD_LIBRARY_PATH="$libdir" "$work/cancelled_host" "$work/cancelled.fifo" ||
    { echo "the C++ host's cancelled thread ended it with status $? (run $run)" >&2; exit 1; }
done
echo "installed, moved, and the outside hosts built and ran"
