#include "winusb_driver.h"

#include "device_watch.h"
#include "sim/usb/usb_ids.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace drivers {

namespace {

}  // namespace

WinUsbDriver::WinUsbDriver(sim::Scheduler& scheduler, sim::usb::UsbHost& host) : scheduler_(scheduler), host_(host)
{
    watch_device(host_, usb_ids::blank_board, alive_, [this] { board_arrived(); }, [this] { board_left(); });
}

WinUsbDriver::~WinUsbDriver()
{
    *alive_ = false;
    if (arrival_pending_)
        scheduler_.cancel(arrival_event_);
    if (device_)
        device_->gone();
}

void WinUsbDriver::bind(platform::Machine* machine)
{
    machine_ = machine;
    if (machine_ && device_)
        show(true);
}

void WinUsbDriver::show(bool shown)
{
    if (!shown) {
        machine_->unlist_device(board_instance_id);
        machine_->remove_device(board_interface_path);
        return;
    }
    const auto& info = host_.device();
    unsigned revision = info.device_descriptor.size() >= 14
                            ? unsigned(info.device_descriptor[12] | info.device_descriptor[13] << 8)
                            : 0;
    machine_->list_device({board_instance_id, platform::hardware_ids("USB", info.vendor_id, info.product_id, revision), "USB",
                         {{interface_class, board_interface_path}}});
    std::string guids = std::string(interface_class_text) + '\0' + '\0';
    machine_->registry().set_value(HKEY_LOCAL_MACHINE, platform::device_parameters_key(board_instance_id),
                                 {"DeviceInterfaceGUIDs", REG_MULTI_SZ,
                                  std::vector<std::uint8_t>(guids.begin(), guids.end())});
    machine_->add_device(board_interface_path, device_);
}

void WinUsbDriver::board_arrived()
{
    if (device_ || arrival_pending_)
        return;
    arrival_pending_ = true;
    arrival_event_ = scheduler_.after(arrival_delay, [this] {
        arrival_pending_ = false;
        device_ = std::make_shared<WinUsbBoardDevice>(host_);
        if (machine_)
            show(true);
    });
}

void WinUsbDriver::board_left()
{
    if (arrival_pending_) {
        scheduler_.cancel(arrival_event_);
        arrival_pending_ = false;
    }
    if (!device_)
        return;
    if (machine_)
        show(false);
    device_->gone();
    device_.reset();
}

LONG WinUsbBoardDevice::open(DWORD, DWORD)
{
    if (!present_)
        return ERROR_FILE_NOT_FOUND;
    if (held_)
        return ERROR_ACCESS_DENIED;
    held_ = true;
    return ERROR_SUCCESS;
}

DWORD WinUsbBoardDevice::control_transfer(const WINUSB_SETUP_PACKET& setup, uint8_t* buffer, DWORD& transferred)
{
    transferred = 0;
    if (!present_ || !host_.device_connected())
        return ERROR_BAD_COMMAND;
    if (setup.Length > max_control_bytes)
        return ERROR_INVALID_PARAMETER;
    bool to_host = setup.RequestType & 0x80;
    sim::usb::SetupPacket packet{setup.RequestType, setup.Request, setup.Value, setup.Index, setup.Length};
    std::vector<std::uint8_t> out;
    if (!to_host)
        out.assign(buffer, buffer + setup.Length);
    auto reply = host_.control_sync(packet, std::move(out));
    transfers_++;
    switch (reply.result) {
    case sim::usb::Result::ok:
        break;
    case sim::usb::Result::stall:
        return ERROR_GEN_FAILURE;
    case sim::usb::Result::timeout:
    case sim::usb::Result::no_response:
        return present_ && host_.device_connected() ? ERROR_SEM_TIMEOUT : ERROR_BAD_COMMAND;
    default:
        return present_ && host_.device_connected() ? ERROR_GEN_FAILURE : ERROR_BAD_COMMAND;
    }
    if (to_host) {
        transferred = (DWORD)std::min<std::size_t>(reply.data.size(), setup.Length);
        std::memcpy(buffer, reply.data.data(), transferred);
    } else {
        transferred = setup.Length;
    }
    return ERROR_SUCCESS;
}

}  // namespace drivers
