// The real board's COM port: the HID virtual-COM-port behaviour
// (bridge_com_port.h) over a bridge's hidraw node (hidraw_report_transport.h).
#pragma once

#include "bridge_com_port.h"
#include "hidraw_report_transport.h"

#include <memory>
#include <string>

namespace linux_usb {

std::shared_ptr<bridge_com::BridgeComPort> make_hidraw_com_port(
    const std::string& node, NoPermission no_permission,
    HidrawReportTransport::Opener opener = HidrawReportTransport::open_hidraw);

}  // namespace linux_usb
