#!/bin/sh
# podman with the project's settings: the containers.conf and storage.conf
# configured into the build tree (store, run and lock directories under
# BUILD/containers/podman, runc with its state there too, cgroupfs, no
# default ulimits), never the
# host's /etc/containers or /var/lib/containers. Usage:
#   podman.sh BUILD PODMAN-ARGS...        e.g. podman.sh build ps -a
# Commands that copy images (import, save, load) keep a cache of blob
# information at a fixed place, /var/lib/containers/cache: they run in a
# mount namespace of their own with a scratch /var/lib, so it stays off the
# host.
set -eu
build=$(cd "${1:?usage: podman.sh BUILD PODMAN-ARGS...}" && pwd)
shift
conf="$build/containers"
[ -f "$conf/containers.conf" ] || { echo "podman.sh: no $conf/containers.conf (configure the build first)" >&2; exit 2; }
dir=$(sed -n 's/^graphroot = "\(.*\)\/storage"$/\1/p' "$conf/storage.conf")
export CONTAINERS_CONF="$conf/containers.conf" CONTAINERS_STORAGE_CONF="$conf/storage.conf"
set -- --root "$dir/storage" --runroot "$dir/run" --runtime "$conf/runc" --cgroup-manager cgroupfs "$@"
case " $* " in
*" import "* | *" save "* | *" load "*)
    exec unshare -m --propagation private sh -c 'mount -t tmpfs podman-cache /var/lib && exec podman "$@"' podman "$@" ;;
esac
exec podman "$@"
