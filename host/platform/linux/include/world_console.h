// Where the host's printed bytes go: the terminal in the program's own
// process (terminal_io.h), a capture in a test.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

class Console {
public:
    virtual ~Console() = default;
    virtual void write(const char* bytes, size_t count) = 0;
    virtual void flush() {}
};

// Keeps every byte printed; flushes are counted, so a test can tell where
// standard output was flushed.
class CapturedConsole : public Console {
public:
    void write(const char* bytes, size_t count) override { text.append(bytes, count); }
    void flush() override { flush_offsets.push_back(text.size()); }
    std::string text;                  // the bytes printed, in order
    std::vector<size_t> flush_offsets; // length of text at each fflush(stdout)
};

}  // namespace platform
