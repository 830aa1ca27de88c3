// The EZ-USB driver on the real machine: \\.\ezusb-N as the usbfs node of a
// board that shows the chip's default device.
//
// Opening opens the node for reading and writing; a node gone fails with
// ERROR_FILE_NOT_FOUND, one the user may not open with ERROR_ACCESS_DENIED
// once no_permission (node_open.h) has been told. Several handles
// share the open node; the last close closes it. Each control code becomes
// the requests of ezusb_requests.h:
//   - control transfers: USBDEVFS_CONTROL, 5 s each;
//   - reset pipe: USBDEVFS_CLEAR_HALT of the pipe's endpoint;
//   - bulk write and read: USBDEVFS_BULK on the pipe's endpoint in pieces of
//     at most 16 KiB (what usbfs takes in one transfer on every kernel); a
//     short piece ends a read.
// Pipe N is the N-th endpoint of alternate setting 0 (usb_descriptors.h);
// its interface is claimed before its first use. A request that fails (a
// stall, a timeout, the board gone) makes DeviceIoControl fail, with the
// bytes already moved reported; but a release of the 8051 whose request
// fails (-EPROTO, -ETIMEDOUT, -EPIPE, -ENODEV: its status stage came after
// the firmware took the board off the bus) is done when the node then
// reports the board gone (ezusb_requests.h).
#pragma once

#include "ezusb_requests.h"
#include "node_open.h"
#include "usb_descriptors.h"
#include "usbfs_file.h"
#include "device.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace linux_usb {

class UsbfsEzusbDevice : public platform::Device {
public:
    // Opens a node: the file, or null with the problem.
    using Opener = std::function<std::unique_ptr<UsbfsFile>(const std::string& node, NodeProblem& problem)>;
    static constexpr unsigned request_timeout_ms = 5000;
    static constexpr size_t bulk_piece = 16384;

    UsbfsEzusbDevice(std::string node, NoPermission no_permission, Opener opener = open_usbfs);
    static std::unique_ptr<UsbfsFile> open_usbfs(const std::string& node, NodeProblem& problem);

    const std::string& node() const { return node_; }
    LONG open(DWORD access, DWORD share_mode) override;
    void close() override;
    bool io_control(DWORD code, const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes,
                    DWORD& returned) override;

private:
    bool control(const ezusb_requests::ControlRequest& request, uint8_t* in_data, DWORD& returned);
    const UsbEndpoint* pipe(const uint8_t* in, DWORD in_bytes);
    bool claim(const UsbEndpoint& endpoint);
    bool bulk(const UsbEndpoint& endpoint, uint8_t* data, DWORD length, DWORD& returned);

    std::string node_;
    NoPermission no_permission_;
    Opener opener_;
    std::unique_ptr<UsbfsFile> file_;
    int opens_ = 0;
    std::vector<UsbEndpoint> endpoints_;
    std::set<unsigned> claimed_;
};

}  // namespace linux_usb
