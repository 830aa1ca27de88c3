// The console's character set: the program speaks code page 932, as on a
// Japanese Windows console, and the terminal speaks its locale's (UTF-8 in
// practice). TerminalConsole and TerminalKeyboard each hold a Recoder, one
// from CP932 to the terminal's charset for what is printed, one back for
// what is typed.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace platform {

// The terminal's charset: the locale's codeset, or UTF-8 when the locale is
// plain ASCII (which cannot show the program's text) or cannot be had.
std::string terminal_charset();

// Converts a byte stream between two charsets. A character cut off at the
// end of one call (the first byte of a double-byte character, a partial
// UTF-8 sequence) is held until the bytes that complete it arrive; a byte
// that begins no character of the source, or a character the target lacks,
// becomes '?'. When the system cannot convert between the two (iconv has no
// such converter) the bytes pass as they are, and standard error says so
// once for the program.
class Recoder {
public:
    Recoder(const std::string& to, const std::string& from);
    ~Recoder();
    Recoder(const Recoder&) = delete;
    Recoder& operator=(const Recoder&) = delete;

    std::string convert(std::string_view bytes);
    // A character is waiting for its remaining bytes.
    bool holding() const { return !held_.empty(); }

private:
    iconv_t converter_;
    bool unavailable_ = false;  // no converter could be opened: bytes pass as they are
    bool from_utf8_ = false;
    std::string held_;
};

}  // namespace platform
