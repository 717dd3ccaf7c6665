#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source, build file and script the repository tracks names its licence
# in its first lines, so a file copied out of the tree still says it.
#   licence_lines_test.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 1
command -v git >/dev/null && [ -d .git ] || { echo "not a git checkout: nothing to check"; exit 0; }
status=0
while IFS= read -r file; do
    if ! head -n 3 "$file" | grep -q 'SPDX-License-Identifier: '; then
        echo "$file: no SPDX-License-Identifier line" >&2
        status=1
    fi
done < <(git ls-files -- '*.cpp' '*.h' '*.cmake' '*.sh' '*CMakeLists.txt' '.ci/run' 'docs/man/*.1' | grep -v '^fuzz/seeds/')
exit $status
