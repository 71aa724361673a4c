#!/bin/sh
# Becomes systemd as the first process of fresh pid, mount, cgroup, network, uts and ipc namespaces,
# over a throw-away root: the machine's root is the lower layer of an overlay whose changes stay in
# memory, /proc/sys and /sys are read-only, /dev holds only the harmless nodes, /run and /tmp are
# fresh, and the test's folders and /dev/shm (where the kernel objects of its sandbox root live) are
# bound in read-write so that both sides share its files and objects. The units
# of <unit folder> are runtime units, the units named after the boot unit are masked, and the group
# the services run with is added to the throw-away root's group file when missing. Nothing of it
# reaches the machine's files, devices or kernel settings.
# Arguments: <layers folder> <test folders, ':' between them> <unit folder> <group> <boot unit>
# [masked unit...]
set -eu
layers=$1
folders=$2
units=$3
group=$4
boot=$5
shift 5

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

mkdir -p "$root/run/systemd/system"
cp -R "$units/." "$root/run/systemd/system/"
for unit in "$@"; do ln -sf /dev/null "$root/run/systemd/system/$unit"; done
grep -q "^$group:" "$root/etc/group" || groupadd --prefix "$root" --system "$group"

ip link set lo up
cd "$root"
exec chroot . /usr/bin/env -i container=lpr-boot PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    /lib/systemd/systemd --unit="$boot" --show-status=no
