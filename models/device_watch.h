// A driver model's watch on the emulated bus: which device it serves comes
// and goes.
//
// watch_device calls arrived each time the host has enumerated a device
// with the identity, and left each time a device leaves the bus (the bus
// has one device: whatever leaves was the one served, or nothing was). Both
// stop for good once *alive is false or gone, so a driver that ends before
// the host is never called back.
#pragma once

#include "sim/usb/usb_host.h"
#include "sim/usb/usb_ids.h"

#include <functional>
#include <memory>

namespace drivers {

inline void watch_device(sim::usb::UsbHost& host, usb_ids::Identity identity, std::weak_ptr<bool> alive,
                         std::function<void()> arrived, std::function<void()> left)
{
    host.on_attach([identity, alive, arrived](const sim::usb::DeviceInfo& info) {
        if (auto a = alive.lock(); a && *a && info.vendor_id == identity.vendor &&
                                   info.product_id == identity.product)
            arrived();
    });
    host.on_detach([alive, left](const sim::usb::DeviceInfo&) {
        if (auto a = alive.lock(); a && *a)
            left();
    });
}

}  // namespace drivers
