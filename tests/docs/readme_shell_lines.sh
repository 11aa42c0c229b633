#!/usr/bin/env bash
# The README's lines that install into a prefix of one's own and link a host against it, run
# as they are written. Only the prefix and the build folder are put elsewhere (folders of the
# test's), sudo is left out, and so is scripts/setup, whose packages a test run has already.
# Then its Windows cross-build by hand, and the pattern of its pkill line, against command
# lines it must and must not find.
#   readme_shell_lines.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
readme="$source_dir/README.md"
work="$(mktemp -d /tmp/daridav-readme-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# The README's shell block that holds a line with this text.
block() {
  awk -v want="$1" '
    /^```sh$/ { inside = 1; text = ""; next }
    /^```$/ && inside { inside = 0; if (index(text, want)) { printf "%s", text; exit } }
    inside { text = text $0 "\n" }' "$readme"
}
# The README's inline code that starts with this text.
inline() { grep -o -- "\`$1[^\`]*" "$readme" | head -1 | cut -c2-; }
in_place() {
  sed -e "s|/opt/daridav|$work/prefix|g" -e "s|build-install|$work/build|g" -e 's|^sudo ||' \
    -e '/^bash scripts\/setup/d'
}
run() {
  local what="$1" lines="$2" folder="$3"
  [ -n "$lines" ] || { echo "the README has no $what"; exit 1; }
  echo "$what:"; echo "$lines" | sed 's/^/  /'
  # In a user's shell: without the compiler flags that a Debian package's build puts in the
  # environment, which MinGW-w64's linker refuses.
  (cd "$folder" && env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS \
    bash -euo pipefail -c "$lines") >"$work/run.log" 2>&1 ||
    { cat "$work/run.log"; echo "the README's $what failed"; exit 1; }
}

run "install into a prefix" "$(block 'CMAKE_INSTALL_PREFIX=/opt/daridav' | in_place)" "$source_dir"
prefix="$work/prefix"
# The units start the listener where this install put it.
for unit in "$prefix"/lib/systemd/user/daridav-debugview.service \
  "$prefix"/lib/systemd/system/daridav-debugview-system.service; do
  program="$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")"
  [ "$program" = "$prefix/bin/daridav-debugview" ] && [ -x "$program" ] ||
    { echo "$unit starts $program"; exit 1; }
done

# The quick start, as host.c, linked as the README says with its pkg-config path and rpath.
cp "$source_dir/examples/quick_start.c" "$work/host.c"
link="$(inline 'export PKG_CONFIG_PATH=')
$(block 'pkg-config --cflags --libs daridav' | sed 's/ *#.*//') $(inline '-Wl,-rpath,')"
run "link with pkg-config" "$(in_place <<<"$link")" "$work"
(cd "$work" && ./a.out)
records="$(grep -c '^<p style=' "$work/quick-start.log.html")"
[ "$records" -eq 3 ] || { echo "the quick start wrote $records records, not 3"; exit 1; }

# The Windows cross-build by hand, where MinGW-w64 is installed (the Debian package's build
# has none), its headers' folder and build folder put in the test's.
if command -v x86_64-w64-mingw32-g++ >/dev/null; then
  run "Windows cross-build" "$(block 'mingw-w64-x86_64.cmake' |
    sed -e "s|/tmp/log4cpp-headers|$work/log4cpp-headers|g" -e "s|build-win64|$work/build-win64|g")" \
    "$source_dir"
  for made in daridav.dll libdaridav.dll.a; do
    [ -f "$work/build-win64/$made" ] || { echo "the Windows cross-build made no $made"; exit 1; }
  done
else
  echo "Windows cross-build: skipped, MinGW-w64 is not installed"
fi

# The pattern that the README's postrotate gives pkill -f finds a listener run by hand, by
# path or by name, and nothing else that names it.
pattern="$(grep -o "pkill -HUP -f '[^']*'" "$readme" | head -1 | sed "s/^pkill -HUP -f '//; s/'\$//")"
[ -n "$pattern" ] || { echo "the README has no pkill line"; exit 1; }
while IFS='|' read -r command wanted; do
  if grep -qE -- "$pattern" <<<"$command"; then found=yes; else found=no; fi
  [ "$found" = "$wanted" ] || { echo "pkill -f '$pattern' on \"$command\": $found"; exit 1; }
done <<'LINES'
/usr/bin/daridav-debugview --system --output=/var/log/daridav-debug.log|yes
daridav-debugview --output=copy.log|yes
daridav-debugview|yes
man daridav-debugview|no
/usr/bin/daridav-debugview-helper|no
vim /usr/bin/daridav-debugview|no
LINES
echo "the README's install, link, Windows build and pkill lines ran as written"
