#!/usr/bin/env bash
# The system listener's unit as systemd-analyze rates its sandbox, offline: an exposure of at
# most the given level (out of 10), and every setting that the listener relies on kept.
#   unit_security.sh UNIT_FILE MOST
set -euo pipefail
unit="$1"
most="$2"
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 77; }
report="$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1)" || true
level="$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' <<<"$report")"
if [ -z "$level" ]; then
  echo "no exposure level in:"; echo "$report"; exit 1
fi
echo "exposure level $level, at most $most wanted"
awk -v level="$level" -v most="$most" 'BEGIN { exit !(level <= most) }' || {
  grep '✗' <<<"$report"; exit 1; }
# A copy under /var/log stays writable under ProtectSystem=strict.
grep -qx 'LogsDirectory=daridav' "$unit" || { echo "no LogsDirectory=daridav"; exit 1; }
