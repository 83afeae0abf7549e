# Installs the Debian packages given that are missing (sudo when not root). Sourced
# by the set-up scripts, not run.
install_missing() {
    local sudo="" missing=() p
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "$(basename "$0"): installing ${missing[*]}"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}
