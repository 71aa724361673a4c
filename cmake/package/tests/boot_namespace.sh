#!/bin/sh
# Becomes systemd as the first process of fresh pid, mount, cgroup, network, uts and ipc namespaces,
# in a throw-away root: the machine's root is the lower layer of an overlay whose changes stay in
# memory, /proc/sys and /sys are read-only, /dev holds only the harmless nodes, /run and /tmp are
# fresh, and the test's folders and /dev/shm (where the kernel objects of its sandbox root live) are
# bound in read-write at their own paths, so that both sides share its files and objects wherever the
# test runs. The package is installed into that root by dpkg (its configure step makes the group and
# enables the units; nothing is started, as systemd does not run yet), the site's settings are copied
# over its tree, and the units and drop-ins of <unit folder> become runtime units; the units named after
# the boot unit are masked. Nothing of it reaches the machine's files, devices or kernel settings.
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

mount --make-rprivate /
mount -t tmpfs -o size=1g,mode=0700 lpr-boot "$layers"
mkdir "$layers/upper" "$layers/work" "$layers/root"
root=$layers/root
mount -t overlay -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" lpr-boot "$root"

mount -t proc proc "$root/proc"
for part in sys sysrq-trigger; do
    [ -e "$root/proc/$part" ] || continue
    mount --bind "$root/proc/$part" "$root/proc/$part"
    mount -o remount,bind,ro "$root/proc/$part"
done
mount -t sysfs -o ro sysfs "$root/sys"
mount -t cgroup2 cgroup2 "$root/sys/fs/cgroup"

mount -t tmpfs -o mode=0755 lpr-dev "$root/dev"
for node in null zero full random urandom tty; do
    touch "$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
done
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
ln -s /proc/self/fd "$root/dev/fd"
mount --bind /dev/shm "$root/dev/shm"
mount -t tmpfs lpr-run "$root/run"
mount -t tmpfs lpr-tmp "$root/tmp"
old_ifs=$IFS
IFS=:
for folder in $folders; do
    mkdir -p "$root$folder"
    mount --bind "$folder" "$root$folder"
done
IFS=$old_ifs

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
