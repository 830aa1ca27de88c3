#!/bin/busybox sh
# The guest's /init: the kernel's USB/IP device path up, the relay to the
# board's server started, the checks run, their verdict on the console.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
for module in $(cat /modules.order); do
    insmod /modules/$module || echo "guest: insmod $module failed"
done
echo "guest: modules loaded after $(cut -d' ' -f1 /proc/uptime) s"
usbip_relay &
# The program (guest.program=NAME) and its options (guest.ARG=VALUE) come on
# the kernel command line.
program=bridge_check
args=""
for word in $(cat /proc/cmdline); do
    case "$word" in
        guest.program=*) program=${word#guest.program=} ;;
        guest.*=*) args="$args --${word#guest.}" ;;
    esac
done
if $program $args; then
    echo "guest-result: pass"
else
    echo "guest-result: fail"
fi
echo "guest: done after $(cut -d' ' -f1 /proc/uptime) s"
poweroff -f
