#!/usr/bin/env bash
# Every tool: bad usage is exit status 2, before the tool does anything;
# --help succeeds and prints the usage. One row per case: tool, the exit
# status expected, the arguments (split at blanks). Then: velld-lab(1)
# names every option that velld-lab's help names.
set -u
build=$1
src=$2
fail=0
# A tool that took a bad row for a good one must not leave a lab behind.
export VELLD_LAB_DIR
VELLD_LAB_DIR=$(mktemp -d)
cleanup() {
    for j in "$VELLD_LAB_DIR"/*/journal; do
        [ -e "$j" ] && "$build/velld-lab" down --name "$(basename "$(dirname "$j")")" >/dev/null 2>&1
    done
    rm -rf "$VELLD_LAB_DIR"
}
trap cleanup EXIT
while IFS='|' read -r tool want args; do
    [ -z "$tool" ] && continue
    if [ ! -x "$build/$tool" ]; then
        echo "skipped: $tool is not built"
        continue
    fi
    read -r -a argv <<<"$args"
    out=$(timeout 30 "$build/$tool" "${argv[@]}" 2>/dev/null)
    rc=$?
    if [ "$rc" != "$want" ]; then
        echo "FAILED: $tool $args: exit status $rc, not $want"
        fail=1
    elif [ "$want" = 0 ] && [ -z "$out" ]; then
        echo "FAILED: $tool $args: no help on standard output"
        fail=1
    fi
done <<'TABLE'
vellctl|2|
vellctl|2|--bogus
vellctl|2|nosuch
vellctl|2|-t abc discover
vellctl|2|time set --dst-offset abc
vellctl|2|time set --date
vellctl|2|help nosuch
vellctl|0|--help
vellctl|0|time set --help
velld-lab|2|
velld-lab|2|--bogus
velld-lab|2|nosuch
velld-lab|2|up --devices abc
velld-lab|2|up --devices
velld-lab|2|up --devices 1 --subnets 0
velld-lab|2|up --devices 1 --timer -1
velld-lab|2|up --devices 1 extra
velld-lab|2|sweep --timeout soon
velld-lab|2|status --name Bad/Name
velld-lab|2|down --bogus
velld-lab|2|inspect --format xml
velld-lab|2|exec sw1
velld-lab|2|exec sw1 --
velld-lab|2|capture sw1 --count many
velld-lab|0|exec --help
velld-lab|2|impair
velld-lab|2|up --devices 1 --runtime lxc
velld-lab|2|export --devices 2
velld-lab|2|export --format helm --devices 2
velld-lab|2|export --format containerlab
velld-lab|0|export --help
velld-lab|2|impair sw1:1
velld-lab|2|impair sw1:1 --loss 101
velld-lab|2|impair sw1:1 --delay soon
velld-lab|2|impair show --format xml
velld-lab|2|impair show --loss 5
velld-lab|2|impair reset sw1:1 sw2:1
velld-lab|2|impair sw1:1 --direction sideways --loss 5
velld-lab|2|impair sw1:1 --direction in
velld-lab|2|impair sw1:1 --direction
velld-lab|2|impair reset --direction in
velld-lab|2|impair show --direction out
velld-lab|0|impair --help
velld-lab|0|--help
velld-lab|0|up --help
velld-image|2|
velld-image|2|--bogus
velld-image|2|--model VS-2010 --version 1.0
velld-image|2|--version 1.0 -o /nonexistent/x.bix
velld-image|2|--model VS-2010 --version 1.0 -o /nonexistent/x.bix extra
velld-image|2|--model VS-2010 --version 0123456789012345678901234567890123 -o /nonexistent/x.bix
velld-image|2|--model VS-2010 --version 1.0 -o
velld-image|0|--help
velld-shell|2|
velld-shell|2|x
velld-shell|2|e d
velld-shell|2|--root
velld-shell|0|--help
velld-tftp|2|
velld-tftp|2|198.18.0.1
velld-tftp|2|-g
velld-tftp|2|-x 198.18.0.1
velld-tftp|2|-g -p 198.18.0.1
velld-tftp|2|-g -l
velld-tftp|2|-g -b big 198.18.0.1
velld-tftp|2|-g -t 198.18.0.1
velld-tftp|2|-g 198.18.0.1 69 70
velld-tftp|2|-g 198.18.0.1 port
velld-tftp|0|--help
velld_demo|2|--bogus
velld_demo|2|--keep extra
velld_demo|0|--help
TABLE
if [ -x "$build/velld-lab" ]; then
    for cmd in up down sweep status inspect exec capture impair; do
        for opt in $("$build/velld-lab" "$cmd" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
            if ! grep -qF -- "${opt//-/\\-}" "$src/man/velld-lab.1"; then
                echo "FAILED: velld-lab(1) lacks $cmd $opt"
                fail=1
            fi
        done
    done
fi
[ $fail -eq 0 ] && echo "tools: bad usage is exit status 2 everywhere; velld-lab(1) names every option"
exit $fail
