#!/usr/bin/env bash
# Prints how much of its own files a fuzz target's inputs reach: the files
# named on the target's "// Covers:" lines (a name ending in '/' stands for
# every file below it), each with the edges reached out of its edges, and
# their sum.
# Usage: scripts/fuzz_coverage.sh TARGET PROGRAM INPUT_FOLDER...
#   PROGRAM is the libFuzzer program built from fuzz/TARGET.cpp; it runs each
#   input once (-runs=0) and lists its coverage at exit (-print_coverage=1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: scripts/fuzz_coverage.sh TARGET PROGRAM INPUT_FOLDER...}
program=${2:?usage: scripts/fuzz_coverage.sh TARGET PROGRAM INPUT_FOLDER...}
shift 2
covers=$(sed -n 's#^// Covers:##p' "$root/fuzz/$target.cpp" | tr ' ' '\n' | sed '/^$/d')
if [ -z "$covers" ]; then
  echo "$target: no // Covers: line in fuzz/$target.cpp" >&2
  exit 1
fi
folders=()
for f in "$@"; do
  [ -d "$f" ] && folders+=("$f")
done
report=$(mktemp)
trap 'rm -f "$report"' EXIT
# Only the coverage matters here: a sanitizer report was already fatal in the
# run that found the input.
ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  "$program" -runs=0 -print_coverage=1 "${folders[@]}" >"$report" 2>&1 || true
awk -v covers="$covers" -v target="$target" '
  BEGIN { n = split(covers, want, "\n") }
  /^(UN)?COVERED_FUNC: / {
    split($5, e, "/")
    file = $NF
    sub(/:[0-9]+$/, "", file)
    for (i = 1; i <= n; i++) {
      w = want[i]
      pos = index(file, "/" w)
      if (pos > 0 && (substr(w, length(w)) == "/" || pos + length(w) == length(file))) {
        name = substr(file, pos + 1)
        got[name] += e[1]
        all[name] += e[2]
        break
      }
    }
  }
  END {
    total_got = 0; total_all = 0
    for (name in all) {
      printf "  %-48s %6d / %6d edges (%5.1f%%)\n", name, got[name], all[name], 100 * got[name] / all[name]
      total_got += got[name]; total_all += all[name]
    }
    if (total_all == 0) {
      printf "%s: no coverage of its own files found\n", target
      exit 1
    }
    printf "%s: %d / %d edges of its own files (%.1f%%)\n", target, total_got, total_all, 100 * total_got / total_all
  }' "$report" | sort
