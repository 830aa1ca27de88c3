// A bridge's hidraw node as the HID collection Windows' HID class driver
// would show (hid_device.h), for the usb world without the vendor
// drivers. Reports keep Windows' layout, which is hidraw's too for a device
// without numbered reports: report id 0 first, then the 64 bytes (a read
// gets the id put in front).
//   - opens are shared; the node is opened (O_NONBLOCK) at the first and
//     kept while the device is there; the reports that came while no handle
//     was open are dropped when the next opens, as Windows' buffers of a new
//     handle start empty;
//   - HidD_SetFeature / HidD_GetFeature: 6 bytes, id 0, as HIDIOCSFEATURE /
//     HIDIOCGFEATURE of the same bytes;
//   - ReadFile (at least 65 bytes) ends when read(2) gives a report: a
//     pending read looks each time it is asked; WriteFile (65 bytes) is one
//     write(2), which the kernel ends when the report has gone;
//   - a node that reports the board gone (EIO, ENODEV, a hang-up) makes
//     every call fail with ERROR_DEVICE_NOT_CONNECTED from then on.
// Unlike Windows' buffers of 32 reports, the kernel keeps 64.
#pragma once

#include "hidraw_report_transport.h"
#include "hid_device.h"

#include <memory>
#include <string>

namespace linux_usb {

class HidrawHidDevice : public platform::HidDevice, public std::enable_shared_from_this<HidrawHidDevice> {
public:
    static constexpr DWORD report_bytes = 65;
    static constexpr DWORD feature_bytes = 6;

    HidrawHidDevice(std::string node, HIDD_ATTRIBUTES attributes, NoPermission no_permission,
                    HidrawReportTransport::Opener opener = HidrawReportTransport::open_hidraw);

    LONG open(DWORD access, DWORD share_mode) override;
    void close() override;
    std::shared_ptr<platform::PendingIo> start_read(uint8_t* buffer, DWORD count) override;
    std::shared_ptr<platform::PendingIo> start_write(const uint8_t* bytes, DWORD count) override;
    DWORD attributes(HIDD_ATTRIBUTES& attributes) override;
    DWORD set_feature(const uint8_t* report, DWORD length) override;
    DWORD get_feature(uint8_t* report, DWORD length) override;

    // One look at the node for a report: true when a read has ended.
    bool try_read(uint8_t* buffer, DWORD& done, DWORD& error);

private:
    DWORD gone_or(DWORD error);
    DWORD feature_failure();

    std::string node_;
    HIDD_ATTRIBUTES attributes_;
    NoPermission no_permission_;
    HidrawReportTransport::Opener opener_;
    std::unique_ptr<HidrawFile> file_;
    int opens_ = 0;
    bool gone_ = false;
};

}  // namespace linux_usb
