#!/bin/sh
# Becomes systemd as the first process of fresh pid, mount, cgroup, network, uts and ipc namespaces,
# in a throw-away root (throwaway_root.sh: the machine's root below an overlay whose changes stay in
# memory; the test's folders and /dev/shm, where the kernel objects of its sandbox root live, bound in
# at their own paths). The package is installed into that root by dpkg (its configure step makes the
# group and enables the units; nothing is started, as systemd does not run yet), the site's settings are
# copied over its tree, and the units and drop-ins of <unit folder> become runtime units; the units named
# after the boot unit are masked. Nothing of it reaches the machine's files, devices or kernel settings.
# Exits with 86 when the package does not install.
# Arguments: <layers folder> <test folders, ':' between them> <package file> <site settings folder>
# <installation folder> <unit folder> <boot unit> [masked unit...]
set -eu
layers=$1
folders=$2
package=$3
settings=$4
installation=$5
units=$6
boot=$7
shift 7

. "$(dirname "$0")/throwaway_root.sh"

# The package as a site installs it. An installation the machine itself may hold stays in the lower
# layer: dpkg replaces it in the overlay only.
if ! chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg -i "$package"; then
    echo "boot: the package did not install" >&2
    exit 86
fi
cp -R "$settings/." "$root$installation/"

mkdir -p "$root/run/systemd/system"
cp -R "$units/." "$root/run/systemd/system/"
for unit in "$@"; do ln -sf /dev/null "$root/run/systemd/system/$unit"; done

ip link set lo up
# The throw-away root becomes the namespace's own root (not a chroot): a service's view of its own
# mount namespace then names its files as the others see them (/opt/lane-recognition/...), and the
# machine's root is no longer reachable from inside.
cd "$root"
mkdir .lpr-boot-old-root
pivot_root . .lpr-boot-old-root
cd /
umount -l /.lpr-boot-old-root
rmdir /.lpr-boot-old-root
exec /usr/bin/env -i container=lpr-boot PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    /lib/systemd/systemd --unit="$boot" --show-status=no
