// The device side of one USB/IP stream: commands in, replies out, the
// transfers carried out by a UsbTarget.
//
// Each submit goes to the target under its seqnum; the target completes it
// later (or at once). A completion is answered with RET_SUBMIT. An unlink of
// a submit still pending is answered with RET_UNLINK -ECONNRESET, the target
// is asked to withdraw it, and its completion, should it come anyway, is
// never sent (the client has forgotten it). An unlink of a submit already
// answered gets RET_UNLINK 0. The session is pure: bytes in through feed(),
// bytes out through take_output().
#pragma once

#include "usbip_protocol.h"

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace usbip {

enum class TransferStatus { ok, stall, no_response, timeout, gone, cancelled };

// A transfer as the target sees it: endpoint 0 is the control pipe (setup
// and, for OUT, its data stage), any other a device's interrupt pipe.
struct Transfer {
    std::uint8_t endpoint = 0;
    bool in = false;
    std::array<std::uint8_t, 8> setup{};
    std::vector<std::uint8_t> out_data;
    std::size_t in_length = 0; // bytes the client's buffer holds
};

class UsbTarget {
public:
    using Completion = std::function<void(std::uint32_t id, TransferStatus, std::vector<std::uint8_t> in_data,
                                          std::size_t out_taken)>;
    virtual ~UsbTarget() = default;
    // Completions of submitted transfers go to `completion`, at most once each.
    virtual void set_completion(Completion completion) = 0;
    virtual void submit(std::uint32_t id, const Transfer& transfer) = 0;
    // Withdraw a transfer not yet completed; true when it will not complete.
    virtual bool withdraw(std::uint32_t id) = 0;
};

// The errno a client reads for a status (0 for ok).
std::int32_t status_errno(TransferStatus status);

class Session {
public:
    explicit Session(UsbTarget& target);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Bytes from the client. Throws ProtocolError on a broken stream.
    void feed(const std::uint8_t* data, std::size_t length);
    // Replies not yet taken, in the order they were made.
    std::vector<std::uint8_t> take_output();
    bool has_output() const { return !output_.empty(); }
    bool mid_command() const { return reader_.mid_command(); }
    std::size_t pending() const { return pending_.size(); }

private:
    void complete(std::uint32_t id, TransferStatus status, std::vector<std::uint8_t> in_data, std::size_t out_taken);
    void handle(const Submit& submit);
    void handle(const Unlink& unlink);
    void append(const std::vector<std::uint8_t>& bytes);

    UsbTarget& target_;
    CommandReader reader_;
    std::set<std::uint32_t> pending_;
    std::vector<std::uint8_t> output_;
};

}  // namespace usbip
