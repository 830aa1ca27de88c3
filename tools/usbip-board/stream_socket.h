// A Unix stream socket to the client, non-blocking: connected to a listening
// socket (QEMU's chardev in server mode), bytes read as they come and written
// as the peer takes them; what it cannot take yet waits here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace usbip_board {

class StreamSocket {
public:
    // Connect to the socket at `path`: 0, or the errno of the refusal
    // (nothing open then): ENOENT no socket there, ECONNREFUSED none listening.
    int connect(const std::string& path);
    ~StreamSocket() { close(); }

    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Bytes waiting to be read, appended to `out`; false when the peer closed
    // or the socket failed (it is then closed).
    bool read_available(std::vector<std::uint8_t>& out);
    // Queue `bytes` and write what the peer takes; false on failure (closed).
    bool write(const std::vector<std::uint8_t>& bytes);
    bool output_waiting() const { return !output_.empty(); }
    // Write everything waiting, blocking up to `timeout_ms`, then close.
    void flush_and_close(int timeout_ms);
    void close();
    std::uint64_t bytes_read() const { return read_; }
    std::uint64_t bytes_written() const { return written_; }

private:
    bool write_some();

    int fd_ = -1;
    std::vector<std::uint8_t> output_;
    std::uint64_t read_ = 0, written_ = 0;
};

}  // namespace usbip_board
