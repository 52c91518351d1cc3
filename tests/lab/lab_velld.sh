# Sourced by the lab tests once $lab (the velld-lab under test) and
# $VELLD_LAB_DIR are set. With VELLD_UNDER_TEST (make check-mips-e2e: the
# big-endian velld under the emulator), the labs run that daemon: $lab then
# names a velld-lab whose up takes --velld "$VELLD_UNDER_TEST".
if [ -n "${VELLD_UNDER_TEST:-}" ]; then
    printf '#!/bin/sh\nif [ "${1:-}" = up ]; then shift; exec "%s" up --velld "%s" "$@"; fi\nexec "%s" "$@"\n' \
        "$lab" "$VELLD_UNDER_TEST" "$lab" >"$VELLD_LAB_DIR/.velld-lab"
    chmod 755 "$VELLD_LAB_DIR/.velld-lab"
    lab="$VELLD_LAB_DIR/.velld-lab"
fi
