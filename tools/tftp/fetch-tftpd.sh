#!/bin/sh
# Unpacks tftpd-hpa's in.tftpd and its library libwrap0 into a cache
# directory, without installing the package (which would start a host
# service). Usage: fetch-tftpd.sh <cache-dir>. Prints the in.tftpd path.
set -eu
exec "$(dirname "$0")/../fetch-deb.sh" "${1:?usage: fetch-tftpd.sh <cache-dir>}" usr/sbin/in.tftpd \
    tftpd-hpa libwrap0
