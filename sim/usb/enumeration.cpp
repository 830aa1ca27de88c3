// Enumeration of a newly attached device, in the order Windows or Linux follows.
#include "sim/usb/configuration_parser.h"
#include "sim/usb/usb_host.h"
#include "sim/usb/usb_protocol.h"

#include <cstdio>
#include <memory>

namespace sim::usb {

namespace {

constexpr Ticks set_address_recovery = 2 * ticks_per_ms;
constexpr std::uint16_t language_en_us = 0x0409;
constexpr unsigned linux_string_tries = 3;

SetupPacket descriptor_request(std::uint8_t type, std::uint8_t index, std::uint16_t length, std::uint16_t language = 0,
                           std::uint8_t request_type = request_in | to_device)
{
    return {request_type, usb::get_descriptor, std::uint16_t(type << 8 | index), language, length};
}

std::string string_text(const std::vector<std::uint8_t>& d)
{
    std::string text;
    std::size_t end = d.empty() ? 0 : std::min<std::size_t>(d[0], d.size());
    for (std::size_t i = 2; i < end; i += 2) text += char(d[i]); // the low byte of each code unit
    return text;
}

} // namespace

// One enumeration: each step submits one request and goes on from its
// completion; a failure ends it (a stalled string or SET_IDLE does not).
class Enumeration : public std::enable_shared_from_this<Enumeration> {
public:
    Enumeration(UsbHost& host, std::function<void(bool)> done) : host_(host), done_(std::move(done)), epoch_(host.epoch_) {}

    void start()
    {
        request(descriptor_request(descriptor_device, 0, 64), [](Enumeration& e, Result r, const std::vector<std::uint8_t>& d) {
            if (r != Result::ok || d.size() < 8) return e.fail("device descriptor (64)", r);
            if (e.linux()) {
                auto self = e.shared_from_this();
                e.host_.reset_bus([self] {
                    self->epoch_ = self->host_.epoch_;
                    self->set_address();
                });
                return;
            }
            e.set_address();
        });
    }

private:
    using Step = void (*)(Enumeration&, Result, const std::vector<std::uint8_t>&);

    bool linux() const { return host_.order_ == EnumerationOrder::linux; }

    void set_address()
    {
        info_.address = host_.next_address_;
        host_.next_address_ = std::uint8_t(host_.next_address_ % 127 + 1);
        request({to_device, usb::set_address, info_.address, 0, 0}, [](Enumeration& e, Result r, const auto&) {
            if (r != Result::ok) return e.fail("SET_ADDRESS", r);
            auto self = e.shared_from_this();
            e.host_.scheduler_.after(set_address_recovery, [self] { self->read_device_descriptor(); });
        });
    }

    void request(const SetupPacket& setup, Step next)
    {
        if (host_.epoch_ != epoch_) return;
        auto self = shared_from_this();
        host_.control(setup, {}, [self, next](Result r, const std::vector<std::uint8_t>& data) {
            if (self->host_.epoch_ != self->epoch_) return;
            next(*self, r, data);
        });
    }

    void fail(const char* step, Result r)
    {
        host_.log_line(std::string("enumeration failed: ") + step + ": " + to_string(r));
        if (done_) done_(false);
    }

    void read_device_descriptor()
    {
        request(descriptor_request(descriptor_device, 0, 18), [](Enumeration& e, Result r, const std::vector<std::uint8_t>& d) {
            if (r != Result::ok || d.size() < 18) return e.fail("device descriptor", r);
            e.info_.device_descriptor = d;
            e.info_.vendor_id = std::uint16_t(d[8] | d[9] << 8);
            e.info_.product_id = std::uint16_t(d[10] | d[11] << 8);
            e.request(descriptor_request(descriptor_configuration, 0, 9), [](Enumeration& e2, Result r2, const std::vector<std::uint8_t>& head) {
                if (r2 != Result::ok || head.size() < 4) return e2.fail("configuration descriptor (9)", r2);
                e2.total_ = std::uint16_t(head[2] | head[3] << 8);
                if (e2.linux()) return e2.read_configuration();
                e2.request(descriptor_request(descriptor_configuration, 0, 0xFF), [](Enumeration& e3, Result r3, const auto&) {
                    if (r3 != Result::ok) return e3.fail("configuration descriptor (255)", r3);
                    e3.read_configuration();
                });
            });
        });
    }

    void read_configuration()
    {
        request(descriptor_request(descriptor_configuration, 0, total_), [](Enumeration& e, Result r, const std::vector<std::uint8_t>& c) {
            if (r != Result::ok) return e.fail("configuration descriptor", r);
            e.info_.configuration = c;
            if (!e.parse_configuration()) return e.fail("configuration descriptor", r);
            const auto& dd = e.info_.device_descriptor;
            for (std::uint8_t index : {dd[14], dd[15], dd[16]})
                if (index) e.strings_.push_back(index);
            if (!e.strings_.empty()) e.strings_.insert(e.strings_.begin(), 0);
            e.read_next_string();
        });
    }

    void read_next_string()
    {
        if (next_string_ >= strings_.size()) return set_configuration();
        std::uint8_t index = strings_[next_string_++];
        string_tries_ = 0;
        read_string(index);
    }

    void read_string(std::uint8_t index)
    {
        ++string_tries_;
        request(descriptor_request(descriptor_string, index, 255, index == 0 ? 0 : language_en_us),
                [](Enumeration& e, Result r, const std::vector<std::uint8_t>& d) {
                    std::uint8_t index = e.strings_[e.next_string_ - 1];
                    if (r != Result::ok && e.linux() && e.string_tries_ < linux_string_tries) return e.read_string(index);
                    if (r != Result::ok && r != Result::stall) return e.fail("string descriptor", r);
                    if (r == Result::ok && index != 0) e.info_.strings[index] = string_text(d);
                    if (r == Result::stall && index == 0) e.strings_.clear(); // the device has no strings
                    e.read_next_string();
                });
    }

    void set_configuration()
    {
        std::uint8_t value = info_.configuration.size() > 5 ? info_.configuration[5] : 1;
        request({to_device, usb::set_configuration, value, 0, 0}, [](Enumeration& e, Result r, const auto&) {
            if (r != Result::ok) return e.fail("SET_CONFIGURATION", r);
            e.next_hid_step();
        });
    }

    void next_hid_step()
    {
        if (next_hid_ >= hid_interfaces_.size()) {
            host_.enumeration_done(info_);
            if (done_) done_(true);
            return;
        }
        request({request_class | to_interface, hid_set_idle, 0, hid_interfaces_[next_hid_], 0}, [](Enumeration& e, Result r, const auto&) {
            if (r != Result::ok && r != Result::stall) return e.fail("SET_IDLE", r);
            e.info_.set_idle_result = r;
            std::uint16_t length = std::uint16_t(e.report_lengths_[e.next_hid_] +
                                                 (e.linux() ? 0 : UsbHost::report_descriptor_margin));
            e.request(descriptor_request(descriptor_report, 0, length, e.hid_interfaces_[e.next_hid_], request_in | to_interface),
                      [](Enumeration& e2, Result r2, const std::vector<std::uint8_t>& d) {
                          if (r2 != Result::ok) return e2.fail("report descriptor", r2);
                          if (e2.info_.report_descriptor.empty()) e2.info_.report_descriptor = d;
                          ++e2.next_hid_;
                          e2.next_hid_step();
                      });
        });
    }

    // The interfaces and endpoints of the configuration block; false when
    // it is no configuration at all.
    bool parse_configuration()
    {
        ParsedConfiguration p = sim::usb::parse_configuration(info_.configuration);
        for (const std::string& w : p.warnings) host_.log_line("warning: " + w);
        info_.configuration_warnings = p.warnings;
        info_.endpoints = p.endpoints;
        for (const auto& h : p.hid_interfaces) {
            hid_interfaces_.push_back(h.interface);
            report_lengths_.push_back(h.report_length);
        }
        info_.hid = !p.hid_interfaces.empty();
        return p.ok;
    }

    UsbHost& host_;
    std::function<void(bool)> done_;
    std::uint64_t epoch_;
    DeviceInfo info_;
    std::vector<std::uint8_t> strings_;
    std::size_t next_string_ = 0;
    std::vector<std::uint8_t> hid_interfaces_;
    std::vector<std::uint16_t> report_lengths_;
    std::size_t next_hid_ = 0;
    std::uint16_t total_ = 0;
    unsigned string_tries_ = 0;
};

void UsbHost::enumerate(std::function<void(bool)> done)
{
    log_line("enumerating");
    std::make_shared<Enumeration>(*this, std::move(done))->start();
}

void UsbHost::enumeration_done(const DeviceInfo& info)
{
    for (const auto& ep : info.endpoints) {
        set_interval(ep.address, ep.interval);
        Pipe& p = (ep.address & 0x80) ? in_pipes_[ep.address & 0x0F] : out_pipes_[ep.address & 0x0F];
        p.max_length = ep.max_packet;
    }
    info_ = info;
    enumerated_ = true;
    ++attach_count_;
    char text[96];
    std::snprintf(text, sizeof text, "device enumerated: address %u, vendor %04X, product %04X", info_.address,
                  info_.vendor_id, info_.product_id);
    log_line(text);
    for (auto& l : attach_listeners_) l(info_);
}

bool UsbHost::enumerate_sync(Ticks timeout)
{
    auto outcome = std::make_shared<std::pair<bool, bool>>(false, false); // finished, ok
    enumerate([outcome](bool ok) { *outcome = {true, ok}; });
    run_until([outcome] { return outcome->first; }, timeout);
    return outcome->second;
}

} // namespace sim::usb
