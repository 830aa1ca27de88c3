#include "bridge_port_rules.h"

#include <algorithm>

namespace bridge_com {

namespace {

constexpr std::uint8_t flag_dtr = 0x01;
constexpr std::uint8_t flag_rts = 0x02;
constexpr DWORD smallest_in_queue = 128;

// What the port reports before anyone sets it: 9600 8N1, binary, DTR on.
DCB initial_dcb()
{
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    return dcb;
}

}  // namespace

BridgePortRules::BridgePortRules(std::unique_ptr<ReportTransport> transport)
    : transport_(std::move(transport)), dcb_(initial_dcb())
{
}

BridgePortRules::~BridgePortRules()
{
    close();
}

FeatureReport BridgePortRules::feature_report_for(std::uint32_t bits_per_second)
{
    return {std::uint8_t(bits_per_second), std::uint8_t(bits_per_second >> 8), std::uint8_t(bits_per_second >> 16),
            std::uint8_t(bits_per_second >> 24), frame_8n1};
}

LONG BridgePortRules::open(DWORD, DWORD)
{
    if (held_)
        return ERROR_ACCESS_DENIED;
    LONG refused = transport_->open(*this);
    if (refused != ERROR_SUCCESS)
        return refused;
    held_ = true;
    receive_queue_.clear();
    send_queue_.clear();
    in_flight_ = 0;
    sending_ = send_failed_ = receive_paused_ = false;
    rts_ = dtr_ = false;
    line_status_ = 0;
    out_reports_ = 0;
    transport_->set_receiving(true);
    return ERROR_SUCCESS;
}

void BridgePortRules::close()
{
    if (!held_)
        return;
    held_ = false;
    transport_->close();
    receive_queue_.clear();
    send_queue_.clear();
    in_flight_ = 0;
    sending_ = false;
}

bool BridgePortRules::usable()
{
    if (!held_)
        return false;
    transport_->pump();
    return transport_->connected();
}

void BridgePortRules::in_report(const std::uint8_t* report, std::size_t length)
{
    if (length < 2)
        return;  // not a report of the bridge
    line_status_ = report[0];
    std::size_t count = std::min<std::size_t>({report[1], max_report_data, length - 2});
    receive_queue_.insert(receive_queue_.end(), report + 2, report + 2 + count);
    if (!receive_paused_ && receive_queue_.size() + max_report_data > in_queue_) {
        receive_paused_ = true;
        transport_->set_receiving(false);
    }
}

void BridgePortRules::resume_receiving_if_room()
{
    if (receive_paused_ && receive_queue_.size() + max_report_data <= in_queue_) {
        receive_paused_ = false;
        transport_->set_receiving(true);
    }
}

void BridgePortRules::out_report_done(bool ok)
{
    sending_ = false;
    in_flight_ = 0;
    if (!ok) {
        send_failed_ = true;
        return;
    }
    out_reports_++;
    if (!in_send_loop_)
        send_next_report();
}

void BridgePortRules::send_next_report()
{
    // A transport may finish a report before send_out_report returns: the
    // loop sends the next one then, instead of a call within the call.
    in_send_loop_ = true;
    while (held_ && !sending_ && !send_failed_ && !send_queue_.empty()) {
        std::size_t count = std::min(send_queue_.size(), max_report_data);
        Report report{};
        report[0] = std::uint8_t((dtr_ ? flag_dtr : 0) | (rts_ ? flag_rts : 0));
        report[1] = std::uint8_t(count);
        std::copy_n(send_queue_.begin(), count, report.begin() + 2);
        send_queue_.erase(send_queue_.begin(), send_queue_.begin() + (std::ptrdiff_t)count);
        in_flight_ = count;
        sending_ = true;
        transport_->send_out_report(report);
    }
    in_send_loop_ = false;
}

bool BridgePortRules::read(uint8_t* buffer, DWORD count, DWORD& done)
{
    done = 0;
    if (!usable() || (!buffer && count))
        return false;
    done = (DWORD)std::min<std::size_t>(count, receive_queue_.size());
    std::copy_n(receive_queue_.begin(), done, buffer);
    receive_queue_.erase(receive_queue_.begin(), receive_queue_.begin() + done);
    resume_receiving_if_room();
    return true;
}

bool BridgePortRules::write(const uint8_t* bytes, DWORD count, DWORD& done)
{
    done = 0;
    if (!usable() || (!bytes && count))
        return false;
    send_queue_.insert(send_queue_.end(), bytes, bytes + count);
    done = count;
    send_next_report();
    if (unsent() <= out_queue_)
        return true;
    bool room = transport_->wait(
        [&] { return !transport_->connected() || unsent() <= out_queue_ || send_failed_; }, write_timeout);
    return room && usable() && unsent() <= out_queue_;
}

bool BridgePortRules::setup_comm(DWORD in_queue, DWORD out_queue)
{
    if (!usable())
        return false;
    if (in_queue)
        in_queue_ = std::max(in_queue, smallest_in_queue);
    resume_receiving_if_room();
    if (out_queue)
        out_queue_ = out_queue;
    return true;
}

bool BridgePortRules::get_comm_state(DCB& dcb)
{
    if (!usable())
        return false;
    dcb = dcb_;
    return true;
}

bool BridgePortRules::set_comm_state(const DCB& dcb)
{
    if (!usable() || dcb.BaudRate == 0 || dcb.ByteSize != 8 || dcb.Parity != NOPARITY || dcb.StopBits != ONESTOPBIT)
        return false;
    if (!transport_->set_feature_report(feature_report_for(dcb.BaudRate)))
        return false;
    dcb_ = dcb;
    return true;
}

bool BridgePortRules::set_comm_mask(DWORD)
{
    return usable();
}

bool BridgePortRules::set_modem_lines(bool rts, bool dtr)
{
    if (!usable())
        return false;
    rts_ = rts;
    dtr_ = dtr;
    return true;
}

bool BridgePortRules::clear_comm_error(DWORD& errors, COMSTAT& status)
{
    if (!usable())
        return false;
    errors = 0;
    status = COMSTAT{};
    status.cbInQue = (DWORD)receive_queue_.size();
    status.cbOutQue = (DWORD)unsent();
    return true;
}

}  // namespace bridge_com
