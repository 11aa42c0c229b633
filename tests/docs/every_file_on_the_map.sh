#!/usr/bin/env bash
# Fails, naming them, when a file of the library, its descriptors, the channel or the
# listener tool is missing from the map of every file in src/README.md.
#   every_file_on_the_map.sh SOURCE_DIR
set -euo pipefail
cd "$1"
missing=0
while IFS= read -r file; do
  if ! grep -qF "| \`$file\` |" src/README.md; then
    echo "not on the map in src/README.md: $file" >&2
    missing=1
  fi
done < <(find src descriptors channel tools -type f | sort)
exit "$missing"
