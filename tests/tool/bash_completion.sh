#!/usr/bin/env bash
# The listener's bash completion: each option that its --help names, and the values of those
# that take a fixed set, as bash asks for them (a value after "=" arrives as words of its own).
#   bash_completion.sh COMPLETION_FILE DEBUGVIEW
set -euo pipefail
source "$1"
debugview="$2"
failed=0

# The completions of a command line whose last word is being typed.
complete_line() {
    COMP_WORDS=(daridav-debugview "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _daridav_debugview
    [ "${#COMPREPLY[@]}" -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

expect() {
    local wanted="$1"
    shift
    local got
    got="$(complete_line "$@")"
    if [ "$got" != "$wanted" ]; then
        echo "completing [$*]: got [$got], not [$wanted]" >&2
        failed=1
    fi
}

expect "--level " --le
expect "--syslog --system " --sy
expect "error warn " --level ""
expect "error " --level = e
expect "warn " -l w
expect "clock elapsed iso " --time ""
expect "always auto never " --color =
expect "" --pid ""

# Every long option that --help lists, at the start of its line, is offered.
offered=" $(complete_line --) "
while read -r option; do
  if [[ "$offered" != *" $option "* ]]; then
    echo "--help names $option, which is not completed" >&2
    failed=1
  fi
done < <("$debugview" --help | grep -oE -- '^  (-[a-zA-Z], )?--[a-z]+' | grep -oE -- '--[a-z]+')
exit "$failed"
