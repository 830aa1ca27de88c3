#include "hid_report_transport.h"

extern "C" {
#include <hidsdi.h>
}

#include <string.h>

HidReportTransport::HidReportTransport(std::string path) : path_(std::move(path)) {}

HidReportTransport::~HidReportTransport()
{
    close();
}

LONG HidReportTransport::open(Listener& listener)
{
    file_ = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
    if (file_ == INVALID_HANDLE_VALUE)
        return (LONG)GetLastError();
    // Each operation its own event: a read and a write run at the same time.
    read_overlapped_ = OVERLAPPED{};
    write_overlapped_ = OVERLAPPED{};
    read_overlapped_.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    write_overlapped_.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    listener_ = &listener;
    gone_ = receiving_ = reading_ = writing_ = false;
    return ERROR_SUCCESS;
}

void HidReportTransport::close()
{
    if (file_ == INVALID_HANDLE_VALUE)
        return;
    if (reading_ || writing_) {
        CancelIo(file_);
        DWORD count = 0;
        if (reading_)
            GetOverlappedResult(file_, &read_overlapped_, &count, TRUE);
        if (writing_)
            GetOverlappedResult(file_, &write_overlapped_, &count, TRUE);
    }
    CloseHandle(read_overlapped_.hEvent);
    CloseHandle(write_overlapped_.hEvent);
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    listener_ = nullptr;
    reading_ = writing_ = receiving_ = false;
}

bool HidReportTransport::connected() const
{
    return file_ != INVALID_HANDLE_VALUE && !gone_;
}

void HidReportTransport::note_failure(DWORD error)
{
    if (error == ERROR_DEVICE_NOT_CONNECTED)
        gone_ = true;
}

bool HidReportTransport::set_feature_report(const bridge_com::FeatureReport& report)
{
    if (!connected())
        return false;
    unsigned char buffer[hid_feature_report_bytes];
    buffer[0] = 0;
    memcpy(buffer + hid_report_id_bytes, report.data(), report.size());
    if (HidD_SetFeature(file_, buffer, sizeof buffer))
        return true;
    note_failure(GetLastError());
    return false;
}

void HidReportTransport::send_out_report(const bridge_com::Report& report)
{
    if (!connected()) {
        listener_->out_report_done(false);
        return;
    }
    out_buffer_[0] = 0;
    memcpy(out_buffer_ + hid_report_id_bytes, report.data(), report.size());
    if (WriteFile(file_, out_buffer_, sizeof out_buffer_, NULL, &write_overlapped_)) {
        listener_->out_report_done(true);
        return;
    }
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        writing_ = true;
        return;
    }
    note_failure(error);
    listener_->out_report_done(false);
}

void HidReportTransport::set_receiving(bool on)
{
    receiving_ = on;
    start_reads();
}

// Keep one read running while receiving; reads that end at once are taken
// in at once.
void HidReportTransport::start_reads()
{
    while (receiving_ && !reading_ && connected()) {
        if (ReadFile(file_, in_buffer_, sizeof in_buffer_, NULL, &read_overlapped_)) {
            DWORD count = 0;
            GetOverlappedResult(file_, &read_overlapped_, &count, FALSE);
            read_ended(count);
            continue;
        }
        DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            reading_ = true;
            return;
        }
        // A collection whose reads fail has no more reports to give.
        gone_ = true;
    }
}

void HidReportTransport::read_ended(DWORD count)
{
    if (count > (DWORD)hid_report_id_bytes && listener_)
        listener_->in_report(in_buffer_ + hid_report_id_bytes, count - hid_report_id_bytes);
}

void HidReportTransport::pump()
{
    if (file_ == INVALID_HANDLE_VALUE)
        return;
    DWORD count = 0;
    if (writing_) {
        if (GetOverlappedResult(file_, &write_overlapped_, &count, FALSE)) {
            writing_ = false;
            listener_->out_report_done(true);
        } else if (DWORD error = GetLastError(); error != ERROR_IO_INCOMPLETE) {
            writing_ = false;
            note_failure(error);
            listener_->out_report_done(false);
        }
    }
    if (reading_) {
        if (GetOverlappedResult(file_, &read_overlapped_, &count, FALSE)) {
            reading_ = false;
            read_ended(count);
            start_reads();
        } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
            reading_ = false;
            gone_ = true;
        }
    }
}

bool HidReportTransport::wait(const std::function<bool()>& done, std::chrono::nanoseconds timeout)
{
    auto waited = std::chrono::nanoseconds::zero();
    for (;;) {
        pump();
        if (done())
            return true;
        if (waited >= timeout)
            return false;
        Sleep(1);
        waited += std::chrono::milliseconds(1);
    }
}
