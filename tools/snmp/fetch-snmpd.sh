#!/bin/sh
# Unpacks net-snmp's agent, snmpd, into a cache directory, without
# installing the package (which would start a host service). Its libraries
# come from the libsnmp40 package (tools/deps/check-snmp.txt), which starts
# nothing. Usage: fetch-snmpd.sh <cache-dir>. Prints the snmpd path.
# Only the program is wanted: the package's service files, its host
# configuration and its init script stay out of the cache.
set -eu
exec "$(dirname "$0")/../fetch-deb.sh" "${1:?usage: fetch-snmpd.sh <cache-dir>}" usr/sbin/snmpd \
    --drop etc --drop lib snmpd
