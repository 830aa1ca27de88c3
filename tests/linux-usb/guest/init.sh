#!/bin/busybox sh
# The guest's /init: the kernel's USB/IP device path up, the relay to the
# board's server started, the checks run, their verdict on the console.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in $(cat /modules.order); do
    insmod /modules/$module || echo "guest: insmod $module failed"
done
echo "guest: modules loaded after $(cut -d' ' -f1 /proc/uptime) s"
usbip_relay &
# The checks' options come on the kernel command line as bridge_check.ARG=VALUE.
args=""
for word in $(cat /proc/cmdline); do
    case "$word" in
        bridge_check.*=*) args="$args --${word#bridge_check.}" ;;
    esac
done
if bridge_check $args; then
    echo "guest-result: pass"
else
    echo "guest-result: fail"
fi
echo "guest: done after $(cut -d' ' -f1 /proc/uptime) s"
poweroff -f
