// WinUSB bound to the blank board (the chip's own default device, 0547:2131)
// on the emulated USB host, as a user leaves it after binding WinUSB to the
// board once (the README's installer tool, or the project's INF), seen
// through SetupAPI and winusb.dll.
//
// Arrival. arrival_delay (300 ms) after the host has enumerated the blank
// board, the bound machine lists the device (instance board_instance_id,
// hardware ids USB\VID_0547&PID_2131&REV_<bcd> and USB\VID_0547&PID_2131,
// enumerator USB) with one interface of the class in interface_class (the
// GUID the INF names, winusb_interface.h) at board_interface_path, writes that GUID as the
// REG_MULTI_SZ "DeviceInterfaceGUIDs" of the device's registry key (as
// WinUSB's INF does), and puts a WinUsbBoardDevice behind the path. When the
// board leaves the bus (after a download, to come back as the bridge) they
// go, and the device is gone for good.
//
// The device (platform::WinUsbDevice): one open at a time (another is
// ERROR_ACCESS_DENIED), WinUsb_Initialize on it (overlapped handles only),
// control transfers of at most 4096 bytes carried out on the emulated bus:
// ERROR_SUCCESS and the bytes moved; ERROR_GEN_FAILURE when the board stalls,
// ERROR_SEM_TIMEOUT when it does not answer, ERROR_BAD_COMMAND once it has
// left.
#pragma once

#include "machine.h"
#include "winusb_device.h"
#include "winusb_interface.h"
#include "sim/usb/usb_host.h"

#include <memory>

namespace drivers {

class WinUsbBoardDevice;

class WinUsbDriver {
public:
    static constexpr sim::Ticks arrival_delay = 300 * sim::ticks_per_ms;
    static constexpr const char* board_instance_id = "USB\\VID_0547&PID_2131\\5&1C3B2A0F&0&1";
    static constexpr const char* board_interface_path =
        "\\\\?\\usb#vid_0547&pid_2131#5&1c3b2a0f&0&1#{7a1e4c52-3d9b-4f6e-9a27-5b8c0d1e2f34}";
    static constexpr const char* interface_class_text = winusb_interface::blank_board_class_text;
    static constexpr GUID interface_class = winusb_interface::blank_board_class;

    WinUsbDriver(sim::Scheduler& scheduler, sim::usb::UsbHost& host);
    ~WinUsbDriver();
    WinUsbDriver(const WinUsbDriver&) = delete;
    WinUsbDriver& operator=(const WinUsbDriver&) = delete;

    // Show the board to this machine from now on (null: to none). A machine left
    // keeps what it was shown, untouched (it may be ending).
    void bind(platform::Machine* machine);
    std::shared_ptr<WinUsbBoardDevice> device() { return device_; }

private:
    void board_arrived();
    void board_left();
    void show(bool shown);

    sim::Scheduler& scheduler_;
    sim::usb::UsbHost& host_;
    platform::Machine* machine_ = nullptr;
    std::shared_ptr<WinUsbBoardDevice> device_;
    bool arrival_pending_ = false;
    sim::Scheduler::EventId arrival_event_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class WinUsbBoardDevice : public platform::WinUsbDevice {
public:
    static constexpr DWORD max_control_bytes = 4096;

    explicit WinUsbBoardDevice(sim::usb::UsbHost& host) : host_(host) {}

    LONG open(DWORD access, DWORD share_mode) override;
    void close() override { held_ = false; }
    DWORD control_transfer(const WINUSB_SETUP_PACKET& setup, uint8_t* buffer, DWORD& transferred) override;

    void gone() { present_ = false; }
    bool present() const { return present_; }
    // Control transfers carried out since the arrival.
    std::uint64_t transfers() const { return transfers_; }

private:
    sim::usb::UsbHost& host_;
    bool present_ = true;
    bool held_ = false;
    std::uint64_t transfers_ = 0;
};

}  // namespace drivers
