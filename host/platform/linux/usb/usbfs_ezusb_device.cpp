#include "usbfs_ezusb_device.h"

#include <algorithm>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

namespace linux_usb {

namespace er = ezusb_requests;

UsbfsEzusbDevice::UsbfsEzusbDevice(std::string node, NoPermission no_permission, Opener opener)
    : node_(std::move(node)), no_permission_(std::move(no_permission)), opener_(std::move(opener))
{
}

std::unique_ptr<UsbfsFile> UsbfsEzusbDevice::open_usbfs(const std::string& node, NodeProblem& problem)
{
    OpenedNode opened = open_node(node, O_RDWR);
    problem = opened.problem;
    return opened.fd < 0 ? nullptr : std::make_unique<UsbfsNodeFile>(opened.fd);
}

LONG UsbfsEzusbDevice::open(DWORD, DWORD)
{
    if (!file_) {
        NodeProblem problem = NodeProblem::none;
        file_ = opener_(node_, problem);
        if (!file_) {
            if (problem == NodeProblem::no_permission) {
                no_permission_(node_);
                return ERROR_ACCESS_DENIED;
            }
            return problem == NodeProblem::missing ? ERROR_FILE_NOT_FOUND : ERROR_GEN_FAILURE;
        }
        endpoints_ = first_configuration_endpoints(file_->descriptors());
        claimed_.clear();
    }
    opens_++;
    return ERROR_SUCCESS;
}

void UsbfsEzusbDevice::close()
{
    if (opens_ > 0 && --opens_ == 0)
        file_.reset();  // closing the node releases its interfaces
}

bool UsbfsEzusbDevice::io_control(DWORD code, const uint8_t* in, DWORD in_bytes, uint8_t* out, DWORD out_bytes,
                                  DWORD& returned)
{
    returned = 0;
    if (!file_)
        return false;
    switch (code) {
    case er::ioctl_vendor_request: {
        auto request = er::vendor_request(in, in_bytes, out_bytes);
        if (!request || (request->length && request->to_host() && !out))
            return false;
        return control(*request, out, returned) ||
               (er::releases_8051(*request) && file_->left_bus_within(er::release_leave_wait_ms));
    }
    case er::ioctl_download: {
        auto requests = er::download(in, in_bytes);
        if (!requests)
            return false;
        for (const er::ControlRequest& request : *requests) {
            DWORD ignored = 0;
            if (!control(request, nullptr, ignored))
                return false;
        }
        return true;
    }
    case er::ioctl_get_string: {
        auto request = er::get_string(in, in_bytes, out_bytes);
        return request && out && control(*request, out, returned);
    }
    case er::ioctl_reset_pipe: {
        const UsbEndpoint* endpoint = pipe(in, in_bytes);
        unsigned address = endpoint ? endpoint->address : 0;
        return endpoint && claim(*endpoint) && file_->ioctl(USBDEVFS_CLEAR_HALT, &address) == 0;
    }
    case er::ioctl_bulk_write: {
        const UsbEndpoint* endpoint = pipe(in, in_bytes);
        return endpoint && !(endpoint->address & 0x80) && (out || !out_bytes) && bulk(*endpoint, out, out_bytes, returned);
    }
    case er::ioctl_bulk_read: {
        const UsbEndpoint* endpoint = pipe(in, in_bytes);
        return endpoint && (endpoint->address & 0x80) && (out || !out_bytes) && bulk(*endpoint, out, out_bytes, returned);
    }
    default:
        return false;
    }
}

bool UsbfsEzusbDevice::control(const er::ControlRequest& request, uint8_t* in_data, DWORD& returned)
{
    std::vector<uint8_t> out_data = request.data;
    usbdevfs_ctrltransfer transfer =
        usbfs_control_transfer(request.request_type, request.request, request.value, request.index, request.length,
                               request.to_host() ? (void*)in_data : (void*)out_data.data(), request_timeout_ms);
    int done = file_->ioctl(USBDEVFS_CONTROL, &transfer);
    if (done < 0)
        return false;
    if (request.to_host())
        returned = (DWORD)std::min<int>(done, request.length);
    return true;
}

const UsbEndpoint* UsbfsEzusbDevice::pipe(const uint8_t* in, DWORD in_bytes)
{
    auto number = er::pipe_number(in, in_bytes);
    return number && *number < endpoints_.size() ? &endpoints_[*number] : nullptr;
}

bool UsbfsEzusbDevice::claim(const UsbEndpoint& endpoint)
{
    unsigned interface = endpoint.interface_number;
    if (claimed_.count(interface))
        return true;
    if (file_->ioctl(USBDEVFS_CLAIMINTERFACE, &interface) != 0)
        return false;
    claimed_.insert(interface);
    return true;
}

bool UsbfsEzusbDevice::bulk(const UsbEndpoint& endpoint, uint8_t* data, DWORD length, DWORD& returned)
{
    if (!claim(endpoint))
        return false;
    bool reading = endpoint.address & 0x80;
    while (returned < length) {
        DWORD piece = (DWORD)std::min<size_t>(bulk_piece, length - returned);
        usbdevfs_bulktransfer transfer{};
        transfer.ep = endpoint.address;
        transfer.len = piece;
        transfer.timeout = request_timeout_ms;
        transfer.data = data + returned;
        int done = file_->ioctl(USBDEVFS_BULK, &transfer);
        if (done < 0)
            return false;
        returned += (DWORD)done;
        if (!reading && done == 0)
            return false;  // else the write would never end
        if (reading && (DWORD)done < piece)
            break;  // a short packet ends a read
    }
    return true;
}

}  // namespace linux_usb
