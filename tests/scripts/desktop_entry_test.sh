#!/usr/bin/env bash
# The desktop entry opens ftp:// and sftp:// addresses, and passes desktop-file-validate
# without errors, warnings or hints. Skipped (status 77) where the validator is not installed.
#   desktop_entry_test.sh SOURCE_DIR
set -euo pipefail
entry=$1/data/corvane.desktop
mime=$(sed -n 's/^MimeType=//p' "$entry")
for scheme in ftp sftp; do
    case ";$mime" in
    *";x-scheme-handler/$scheme;"*) ;;
    *) echo "$entry does not open $scheme:// addresses (MimeType=$mime)" >&2; exit 1 ;;
    esac
done
grep -q '^Exec=corvane %u$' "$entry" || { echo "$entry does not pass the address on (Exec)" >&2; exit 1; }
if ! command -v desktop-file-validate >/dev/null; then
    echo "SKIP: desktop-file-validate is not installed (package desktop-file-utils)"
    exit 77
fi
report=$(desktop-file-validate "$entry" 2>&1) || { echo "$report" >&2; exit 1; }
[ -z "$report" ] || { echo "$report" >&2; exit 1; }
echo "$entry is valid"
