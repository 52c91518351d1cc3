#!/usr/bin/env bash
# The demo: what an emulated device says about itself.
set -euo pipefail
build=${1:-build}
"$build/velld" -h
echo
echo "velld built. Once the request path is in place this demo starts an emulated"
echo "device in a small LAN of network namespaces and shows what it answers to a"
echo "discovery request."
