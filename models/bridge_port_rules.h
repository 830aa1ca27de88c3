// The HID virtual-COM-port behaviour (the driver TazlinInst installs on
// Windows), once, for every way of reaching a bridge: the rules of a serial
// port over a ReportTransport (report_transport.h), with the calls of a COM
// port's handle. The driver model on the emulated bus and the Linux hidraw
// port put them behind \\.\COM<n> (bridge_com_port.h); the host program
// runs them itself over Windows' HID class (host/serial/hid_port.h), in its
// Windows build too: this file needs nothing but <windows.h>.
//   - open fails with ERROR_ACCESS_DENIED while another open holds the port,
//     and as the transport says when the board cannot be reached; an open
//     starts collecting IN reports with empty queues, RTS and DTR off;
//   - SetCommState sends the speed to the board at once: SET_REPORT of the
//     feature report (feature_report_for: bytes 0-3 the speed in bits per
//     second, little-endian, so byte 1 holds bits 8-15; byte 4 0x03 = 8N1);
//     it fails for a frame other than 8N1 (the board has no other) or when
//     the board refuses the request; the DCB is kept only when it succeeded;
//   - WriteFile queues the bytes and returns; OUT reports carry them (up to
//     62 a report) one at a time as the board takes them. When more than the
//     output queue (SetupComm's size, 4096 by default) waits, the write lets
//     the transport run until there is room, for at most 5 s, then fails as
//     a write timeout;
//   - IN reports fill the receive queue (as many bytes as their count says,
//     at most 62); ClearCommError reports it in cbInQue (and the bytes not
//     yet taken by the board in cbOutQue), no error flags; ReadFile takes at
//     most the bytes waiting and does not wait for more (as with
//     ReadIntervalTimeout = MAXDWORD). The queue holds SetupComm's input size
//     (4096 by default, at least 128): while one more report might not fit,
//     IN reports are left with the transport until ReadFile has made room;
//   - RTS and DTR (EscapeCommFunction SETRTS/CLRRTS/SETDTR/CLRDTR) are bits
//     1 and 0 of the OUT reports' flags byte, which the bridge ignores;
//   - once the board is gone, every call on the open port fails until it is
//     closed.
// Every call first lets the transport take in what has arrived.
#pragma once

#include "report_transport.h"

#include <cstdint>
#include <deque>
#include <memory>

namespace bridge_com {

class BridgePortRules : private ReportTransport::Listener {
public:
    static constexpr std::uint8_t frame_8n1 = 0x03;
    static constexpr std::chrono::seconds write_timeout{5};

    explicit BridgePortRules(std::unique_ptr<ReportTransport> transport);
    ~BridgePortRules() override;
    BridgePortRules(const BridgePortRules&) = delete;
    BridgePortRules& operator=(const BridgePortRules&) = delete;

    // The feature report that sets bits_per_second.
    static FeatureReport feature_report_for(std::uint32_t bits_per_second);

    LONG open(DWORD access, DWORD share_mode);
    void close();
    bool read(uint8_t* buffer, DWORD count, DWORD& done);
    bool write(const uint8_t* bytes, DWORD count, DWORD& done);
    bool setup_comm(DWORD in_queue, DWORD out_queue);
    bool get_comm_state(DCB& dcb);
    bool set_comm_state(const DCB& dcb);
    bool set_comm_mask(DWORD mask);
    // Set RTS and DTR as EscapeCommFunction would; false once unusable.
    bool set_modem_lines(bool rts, bool dtr);
    bool rts() const { return rts_; }
    bool dtr() const { return dtr_; }
    bool clear_comm_error(DWORD& errors, COMSTAT& status);

    bool held() const { return held_; }
    // Bytes received and not yet read; bytes written and not yet taken.
    std::size_t available() const { return receive_queue_.size(); }
    std::size_t unsent() const { return send_queue_.size() + in_flight_; }
    // OUT reports the board has taken since the open; line_status of the
    // latest IN report.
    std::uint64_t out_reports() const { return out_reports_; }
    std::uint8_t line_status() const { return line_status_; }
    ReportTransport& transport() { return *transport_; }

private:
    void in_report(const std::uint8_t* report, std::size_t length) override;
    void out_report_done(bool ok) override;
    bool usable();
    void send_next_report();
    void resume_receiving_if_room();

    std::unique_ptr<ReportTransport> transport_;
    bool held_ = false;
    DCB dcb_{};
    DWORD in_queue_ = 4096;
    DWORD out_queue_ = 4096;
    std::deque<std::uint8_t> receive_queue_;
    std::deque<std::uint8_t> send_queue_;
    std::size_t in_flight_ = 0;
    bool sending_ = false;
    bool send_failed_ = false;
    bool in_send_loop_ = false;
    bool receive_paused_ = false;
    bool rts_ = false;
    bool dtr_ = false;
    std::uint8_t line_status_ = 0;
    std::uint64_t out_reports_ = 0;
};

}  // namespace bridge_com
