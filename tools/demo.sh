#!/usr/bin/env bash
# The demo: an emulated switch in a small LAN of network namespaces.
# Usage: tools/demo.sh [build-dir] [--keep]
set -euo pipefail
build=${1:-build}
shift || true
if [ "$(id -u)" -ne 0 ]; then
    echo "the demo builds network namespaces: run 'make run' as root" >&2
    exit 1
fi
exec "$build/velld_demo" "$@"
