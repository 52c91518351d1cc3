#!/usr/bin/env bash
# make run DEVICES=N: a lab of N emulated switches, swept once, then taken down.
# Usage: tools/lab-demo.sh build-dir N
set -euo pipefail
build=$1
n=$2
if [ "$(id -u)" -ne 0 ]; then
    echo "the lab builds network namespaces: run 'make run DEVICES=$n' as root" >&2
    exit 1
fi
name="run$$"
trap '"$build/velld-lab" down --name "$name" >/dev/null' EXIT
subnets=$(( (n + 249) / 250 ))
"$build/velld-lab" up --devices "$n" --subnets "$subnets" --name "$name"
echo
"$build/velld-lab" sweep --name "$name"
