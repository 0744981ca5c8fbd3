#!/usr/bin/env bash
# Checks that includes point one way: a source may include headers of its own
# layer and of the layers below it, never of a layer above. Every
# #include "folder/name.h" whose folder lies above the including file's is
# printed as
#   path:line: "folder/name.h": layer <name> may not include layer <name>
# and the exit status is 1; 0 when every edge is allowed.
#
#   scripts/check_layers.sh [root]
#
# root defaults to the repository. The test command runs it on the
# repository.
set -euo pipefail

# The layers, lowest first: a rank, then the folders of that rank. Folders
# of one rank may include each other. A longer folder wins over a shorter
# one (engine/fs/ over engine/).
LAYERS='
0 platform/
1 engine/common/
2 engine/disk/
3 engine/partition/ engine/fs/
4 output/
5 carver/
6 recover/
7 workers/
8 gui/
9 app/
'

# Folders whose sources may include anything.
FREE='tests/ fuzz/ bench/ tools/'

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# Every quoted include of the C and C++ sources, as path:line:text.
includes=$(grep -rnE --exclude-dir='build*' --exclude-dir=.git --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' . | sed 's|^\./||' || true)

awk -v layers="$LAYERS" -v free="$FREE" '
BEGIN {
  n = split(layers, lines, "\n")
  for (i = 1; i <= n; i++) {
    m = split(lines[i], f, " ")
    for (j = 2; j <= m; j++) rank[f[j]] = f[1]
  }
  split(free, f, " ")
  for (j in f) is_free[f[j]] = 1
  status = 0
}
# The longest key of `table` that starts `path`; "" when none does.
function longest(table, path,   key, best) {
  best = ""
  for (key in table)
    if (substr(path, 1, length(key)) == key && length(key) > length(best)) best = key
  return best
}
# The LAYERS folder of a path ("" outside every layer).
function folder_of(path) { return longest(rank, path) }
{
  colon1 = index($0, ":")
  file = substr($0, 1, colon1 - 1)
  rest = substr($0, colon1 + 1)
  line = substr(rest, 1, index(rest, ":") - 1)
  text = rest
  sub(/^[^"]*"/, "", text)
  sub(/".*$/, "", text)
  # A name without a folder is beside the file: the same layer.
  if (index(text, "/") == 0) next
  if (longest(is_free, file) != "") next
  from = folder_of(file)
  if (from == "") next
  to = folder_of(text)
  if (to == "") next
  if (rank[to] + 0 > rank[from] + 0) {
    printf "%s:%s: \"%s\": layer %s may not include layer %s\n", file, line, text, from, to
    status = 1
  }
}
END { exit status }
' <<<"$includes"
