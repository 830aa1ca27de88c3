/*
 * Turns client bytes into transfers on a target and queues the encoded replies. Submits and
 * unlinks are dispatched by type as the reader decodes them, while completions come back through a
 * callback. Both paths meet in the set of pending seqnums: whichever removes an entry first
 * decides how that submit ends.
 */
#include "usbip_session.h"

#include <cerrno>

namespace usbip {

std::int32_t status_errno(TransferStatus status)
{
    switch (status) {
    case TransferStatus::ok: return 0;
    case TransferStatus::stall: return -EPIPE;
    case TransferStatus::no_response: return -EPROTO;
    case TransferStatus::timeout: return -ETIMEDOUT;
    case TransferStatus::gone: return -ESHUTDOWN;
    case TransferStatus::cancelled: return -ECONNRESET;
    }
    return -EIO;
}

Session::Session(UsbTarget& target) : target_(target)
{
    // The callback captures this, so the destructor has to clear it before the session's memory
    // goes.
    target_.set_completion([this](std::uint32_t id, TransferStatus status, std::vector<std::uint8_t> in_data,
                                  std::size_t out_taken) { complete(id, status, std::move(in_data), out_taken); });
}

Session::~Session()
{
    for (std::uint32_t id : pending_)
        target_.withdraw(id);
    target_.set_completion(nullptr);
}

void Session::feed(const std::uint8_t* data, std::size_t length)
{
    std::vector<Command> commands;
    reader_.feed(data, length, commands);
    for (const Command& command : commands)
        std::visit([this](const auto& c) { handle(c); }, command);
}

std::vector<std::uint8_t> Session::take_output()
{
    std::vector<std::uint8_t> out;
    // Swapping leaves output_ empty, so each reply is handed out once.
    out.swap(output_);
    return out;
}

void Session::handle(const Submit& submit)
{
    Transfer t;
    t.endpoint = std::uint8_t(submit.endpoint & 0x0F);
    t.in = submit.direction == direction_in;
    t.setup = submit.setup;
    t.out_data = submit.out_data;
    t.in_length = t.in ? std::size_t(submit.transfer_length) : 0;
    // Recorded before submit(), because a target may complete at once and complete() drops ids it
    // doesn't find here.
    pending_.insert(submit.seqnum);
    target_.submit(submit.seqnum, t);
}

void Session::handle(const Unlink& unlink)
{
    // Erasing first means a completion arriving during or after withdraw() sends no RET_SUBMIT.
    if (pending_.erase(unlink.victim)) {
        target_.withdraw(unlink.victim);
        append(encode_ret_unlink(unlink.seqnum, status_errno(TransferStatus::cancelled)));
    } else {
        append(encode_ret_unlink(unlink.seqnum, 0));
    }
}

void Session::complete(std::uint32_t id, TransferStatus status, std::vector<std::uint8_t> in_data,
                       std::size_t out_taken)
{
    if (!pending_.erase(id))
        return;
    // Empty in_data falls back to out_taken: 18 bytes read give 18, an OUT that took 64 gives 64.
    auto actual = std::int32_t(in_data.empty() ? out_taken : in_data.size());
    append(encode_ret_submit(id, status_errno(status), actual, in_data));
}

void Session::append(const std::vector<std::uint8_t>& bytes)
{
    output_.insert(output_.end(), bytes.begin(), bytes.end());
}

}  // namespace usbip
