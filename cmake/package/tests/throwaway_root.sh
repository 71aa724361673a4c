# Sourced by the tests' namespace scripts, in a mount namespace of their own: makes a throw-away root at
# "$layers/root" whose changes stay in memory. The machine's root is the lower layer of an overlay,
# /proc/sys and /sys are read-only, /dev holds only the harmless nodes, /run and /tmp are fresh, and
# the test's folders (':' between them in "$folders") and /dev/shm are bound in read-write at their own
# paths, so that both sides share their files and objects wherever the test runs. Sets "root".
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
