#include "hidraw_com_port.h"

namespace linux_usb {

std::shared_ptr<bridge_com::BridgeComPort> make_hidraw_com_port(const std::string& node, NoPermission no_permission,
                                                                HidrawReportTransport::Opener opener)
{
    return std::make_shared<bridge_com::BridgeComPort>(
        std::make_unique<HidrawReportTransport>(node, std::move(no_permission), std::move(opener)));
}

}  // namespace linux_usb
