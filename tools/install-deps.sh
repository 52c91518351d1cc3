#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Usage: tools/install-deps.sh run|check
#   run:   tools/deps/base.txt
#   check: that and every tools/deps/check-*.txt
# Lists hold one package a line; "#" starts a comment.
set -euo pipefail

what=${1:-check}
dir=$(dirname "$0")/deps
lists=("$dir/base.txt")
if [ "$what" = check ]; then
    for f in "$dir"/check-*.txt; do
        [ -e "$f" ] && lists+=("$f")
    done
fi

missing=()
while read -r p; do
    [ -n "$p" ] || continue
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}" | sort -u)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]}" >&2
    echo "install them as root: apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
