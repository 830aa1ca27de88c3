#include "board_port.h"

#include "firmware_image.h"
#include "sim/usb/usb_protocol.h"

#include <algorithm>

namespace usbip_board {

namespace {

using sim::usb::Result;
using usbip::TransferStatus;

// A port reset's enumeration begins with the device descriptor asked with wLength 64.
constexpr std::uint16_t reenumeration_length = 64;

}  // namespace

TransferStatus transfer_status(Result result)
{
    switch (result) {
    case Result::ok: return TransferStatus::ok;
    case Result::stall: return TransferStatus::stall;
    case Result::timeout: return TransferStatus::timeout;
    case Result::no_response: return TransferStatus::no_response;
    case Result::disconnected: return TransferStatus::gone;
    case Result::abandoned:
    case Result::cancelled: return TransferStatus::cancelled;
    case Result::overflow: return TransferStatus::overflow;
    }
    return TransferStatus::no_response;
}

BoardPort::BoardPort(Firmware firmware, const far_end::FarEndChoice& far_end)
    : board_(scheduler_),  // a blank board shows no strings, as the chip
      host_(scheduler_),
      far_end_(scheduler_, board_, far_end.kind, far_end.speed)
{
    host_.set_log_interrupt_transfers(false);
    if (sim::ScriptedDevice* device = far_end_.scripted())
        for (const far_end::ScriptStep& step : far_end.script)
            device->expect(step.expected, step.answer);
    if (firmware == Firmware::bridge) {
        board_.hold_reset();
        board_.load_image(firmware_image, (std::size_t)firmware_image_length);
        board_.release_reset();
    }
    board_.attach_host(host_);
}

BoardPort::~BoardPort() = default;

void BoardPort::new_client()
{
    ++client_;
    for (auto& [address, queue] : pipes_)
        if (!queue.empty() && queue.front().started && (address & 0x80))
            host_.stop_polling(address & 0x0F);
    pipes_.clear();
    configured_by_client_ = false;
}

void BoardPort::complete(std::uint32_t id, TransferStatus status, std::vector<std::uint8_t> in_data,
                         std::size_t out_taken)
{
    if (completion_)
        completion_(id, status, std::move(in_data), out_taken);
}

void BoardPort::submit(std::uint32_t id, const usbip::Transfer& transfer)
{
    if (transfer.endpoint == 0) {
        sim::usb::SetupPacket setup = sim::usb::SetupPacket::from_bytes(transfer.setup.data());
        bool reenumeration = setup.request_type == sim::usb::request_in && setup.request == sim::usb::get_descriptor &&
                             setup.value == sim::usb::descriptor_device << 8 && setup.length == reenumeration_length;
        if (reenumeration && configured_by_client_) {
            // The client reset its port: the board sees a reset and is enumerated anew.
            configured_by_client_ = false;
            ++bus_resets_;
            std::uint64_t client = client_;
            host_.reset_bus([this, client, id, transfer] {
                host_.enumerate([this, client, id, transfer](bool) {
                    if (client == client_)
                        start_control(id, transfer);
                });
            });
            return;
        }
        start_control(id, transfer);
        return;
    }
    Queue& queue = queue_of(transfer.endpoint, transfer.in);
    queue.push_back(Request{id, transfer, {}, 0, false});
    if (queue.size() == 1)
        start_next(transfer.endpoint, transfer.in);
}

void BoardPort::start_control(std::uint32_t id, const usbip::Transfer& transfer)
{
    sim::usb::SetupPacket setup = sim::usb::SetupPacket::from_bytes(transfer.setup.data());
    std::uint64_t client = client_;
    host_.control(setup, transfer.out_data,
                  [this, client, id, transfer](Result result, const std::vector<std::uint8_t>& data) {
                      if (client != client_)
                          return;
                      after_control(transfer, result);
                      std::vector<std::uint8_t> in_data;
                      if (result == Result::ok && transfer.in)
                          in_data.assign(data.begin(), data.begin() + std::ptrdiff_t(std::min(data.size(), transfer.in_length)));
                      complete(id, transfer_status(result), std::move(in_data),
                               result == Result::ok ? transfer.out_data.size() : 0);
                  });
}

void BoardPort::after_control(const usbip::Transfer& transfer, Result result)
{
    if (transfer.setup[0] == (sim::usb::request_standard | sim::usb::to_device) &&
        transfer.setup[1] == sim::usb::set_configuration && result == Result::ok)
        configured_by_client_ = transfer.setup[2] != 0;
}

bool BoardPort::withdraw(std::uint32_t id)
{
    for (auto& [address, queue] : pipes_) {
        auto it = std::find_if(queue.begin(), queue.end(), [id](const Request& r) { return r.id == id; });
        if (it == queue.end())
            continue;
        if (!it->started) {
            queue.erase(it);
            return true;
        }
        if (!(address & 0x80))
            return false;  // an OUT packet on the bus completes
        host_.stop_polling(address & 0x0F);
        queue.pop_front();
        start_next(address & 0x0F, true);
        return true;
    }
    return false;
}

void BoardPort::start_next(std::uint8_t endpoint, bool in)
{
    Queue& queue = queue_of(endpoint, in);
    if (queue.empty())
        return;
    queue.front().started = true;
    next_packet(endpoint, in);
}

void BoardPort::next_packet(std::uint8_t endpoint, bool in)
{
    Request& r = queue_of(endpoint, in).front();
    std::uint64_t client = client_;
    std::uint32_t id = r.id;
    auto done = [this, client, id, endpoint, in](Result result, const std::uint8_t* data, std::size_t length) {
        Queue& queue = queue_of(endpoint, in);
        if (client != client_ || queue.empty() || queue.front().id != id)
            return;
        if (result != Result::ok) {
            finish(endpoint, in, transfer_status(result));
            return;
        }
        Request& r = queue.front();
        bool last;
        if (in) {
            std::size_t room = r.transfer.in_length - r.in_data.size();
            r.in_data.insert(r.in_data.end(), data, data + std::min(length, room));
            last = length < sim::usb::max_packet || r.in_data.size() >= r.transfer.in_length;
        } else {
            r.out_done += length;
            last = r.out_done >= r.transfer.out_data.size();
        }
        if (last)
            finish(endpoint, in, TransferStatus::ok);
        else
            next_packet(endpoint, in);
    };
    if (in) {
        host_.interrupt_in(endpoint, done);
    } else {
        std::size_t length = std::min(r.transfer.out_data.size() - r.out_done, sim::usb::max_packet);
        host_.interrupt_out(endpoint, r.transfer.out_data.data() + r.out_done, length, done);
    }
}

void BoardPort::finish(std::uint8_t endpoint, bool in, TransferStatus status)
{
    Queue& queue = queue_of(endpoint, in);
    Request r = std::move(queue.front());
    queue.pop_front();
    complete(r.id, status, status == TransferStatus::ok ? std::move(r.in_data) : std::vector<std::uint8_t>{},
             status == TransferStatus::ok ? r.out_done : 0);
    start_next(endpoint, in);
}

}  // namespace usbip_board
