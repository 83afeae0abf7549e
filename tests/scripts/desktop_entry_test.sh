#!/usr/bin/env bash
# The desktop entry passes desktop-file-validate without errors, warnings or hints.
# Skipped (status 77) where the validator is not installed.
#   desktop_entry_test.sh SOURCE_DIR
set -euo pipefail
entry=$1/data/corvane.desktop
if ! command -v desktop-file-validate >/dev/null; then
    echo "SKIP: desktop-file-validate is not installed (package desktop-file-utils)"
    exit 77
fi
report=$(desktop-file-validate "$entry" 2>&1) || { echo "$report" >&2; exit 1; }
[ -z "$report" ] || { echo "$report" >&2; exit 1; }
echo "$entry is valid"
