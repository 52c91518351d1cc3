# Sourced by the tests of topology labs, with the build directory as $1:
# a lab directory of their own ($VELLD_LAB_DIR, with $work inside), the
# labs they name in "labs" taken down and their namespaces removed on every
# exit path, and the check helpers. A test may define before_cleanup.
set -u
build=$1
lab="$build/velld-lab"
export VELLD_LAB_DIR
VELLD_LAB_DIR=$(mktemp -d)
work="$VELLD_LAB_DIR/work"
mkdir -p "$work"
. "$(dirname "${BASH_SOURCE[0]}")/lab_velld.sh"
labs=()
cleanup() {
    local n ns
    declare -F before_cleanup >/dev/null && before_cleanup
    for n in "${labs[@]}"; do timeout 60 "$lab" down --name "$n" >/dev/null 2>&1; done
    for n in "${labs[@]}"; do
        for ns in $(ip netns list | awk '{print $1}' | grep -E "^vlab-$n-"); do ip netns del "$ns"; done
    done
    rm -rf "$VELLD_LAB_DIR"
}
trap cleanup EXIT
fail=0
check() { # what, command...
    local what=$1
    shift
    if ! "$@"; then
        echo "FAILED: $what"
        fail=1
    fi
}
has() { grep -qF -- "$2" "$1"; } # file, text
