#!/bin/sh
# Unpacks qemu-mips of Debian's bookworm-backports qemu-user (10.0, linked
# statically) into a cache directory, leaving the machine's own qemu-user as
# it is. Usage: fetch-qemu.sh <cache-dir>. Prints the qemu-mips path.
#
# Why the newer one: qemu-user 7.2 hands a big-endian guest the interface
# index of IP_PKTINFO on receive unconverted, so velld dispatched every
# request to an interface it does not have; 10.0 converts it.
set -eu
exec "$(dirname "$0")/../fetch-deb.sh" "${1:?usage: fetch-qemu.sh <cache-dir>}" usr/bin/qemu-mips \
    --keep usr/bin/qemu-mips --suite bookworm-backports qemu-user
