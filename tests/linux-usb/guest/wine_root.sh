#!/bin/busybox sh
# The guest's root for Wine: a tmpfs whose /usr and /etc are the host's
# (9p, read-only), with the test's folder (the Wine prefix prepared on the
# host, the programs) over an overlay whose upper layer is a tmpfs, so the
# prefix is written only here. The check (wine_hid_check.py, run by the
# host's python3) runs chrooted there; its options come from /init.
set -e
export PATH=/bin
root=/wine-root
mount9p() { mount -t 9p -o trans=virtio,version=9p2000.L,cache=loose,msize=524288,ro "$1" "$2"; }

mkdir -p $root
mount -t tmpfs -o mode=0755 root $root
for share in usr etc tests; do
    mkdir -p $root/$share
    mount9p $share $root/$share
done
for link in bin lib lib64 lib32 sbin; do
    ln -s usr/$link $root/$link
done
mkdir -p /work-lower /work-rw $root/work
mount9p work /work-lower
mount -t tmpfs work-rw /work-rw
mkdir -p /work-rw/upper /work-rw/scratch
mount -t overlay -o lowerdir=/work-lower,upperdir=/work-rw/upper,workdir=/work-rw/scratch overlay $root/work

mkdir -p $root/proc $root/sys $root/dev $root/run $root/tmp $root/var/tmp $root/guest-bin
mount -t proc proc $root/proc
mount -t sysfs sys $root/sys
mount -t devtmpfs dev $root/dev
mkdir -p $root/dev/pts $root/dev/shm
mount -t devpts -o ptmxmode=0666 devpts $root/dev/pts
ln -sf pts/ptmx $root/dev/ptmx
mount -t tmpfs shm $root/dev/shm
mount -t tmpfs run $root/run
chmod 1777 $root/tmp $root/var/tmp
# The guest's own static programs (the download through usbfs).
cp /bin/bridge-pty $root/guest-bin/
echo "guest: Wine's root ready after $(cut -d' ' -f1 /proc/uptime) s"
exec chroot $root /usr/bin/python3 /tests/linux-usb/guest/wine_hid_check.py "$@"
