// Charset conversion of the terminal's console with iconv, holding a
// character cut off between two writes or two reads.
#include "console_charset.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <langinfo.h>
#include <locale.h>

namespace platform {

namespace {

bool is_ascii_name(const std::string& name)
{
    return name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII";
}

// Told once for the whole program, whichever of its converters failed.
bool unavailable_told = false;

}  // namespace

std::string terminal_charset()
{
    locale_t locale = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
    if (locale == (locale_t)0)
        return "UTF-8";
    std::string name = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    if (name.empty() || is_ascii_name(name))
        return "UTF-8";
    return name;
}

Recoder::Recoder(const std::string& to, const std::string& from)
    : converter_(iconv_open(to.c_str(), from.c_str()))
{
    unavailable_ = converter_ == (iconv_t)-1;
    from_utf8_ = from == "UTF-8";
    if (unavailable_ && !unavailable_told) {
        std::fprintf(stderr,
                     "tazlin-terminal: this system cannot convert text between %s and %s: the console passes it unconverted\n",
                     from.c_str(), to.c_str());
        unavailable_told = true;
    }
}

Recoder::~Recoder()
{
    if (!unavailable_)
        iconv_close(converter_);
}

std::string Recoder::convert(std::string_view bytes)
{
    if (unavailable_)
        return std::string(bytes);
    // ASCII is the same in every charset the console meets: no call needed.
    if (held_.empty()) {
        bool plain = true;
        for (unsigned char c : bytes)
            plain = plain && c < 0x80;
        if (plain)
            return std::string(bytes);
    }
    std::string input = held_;
    input.append(bytes);
    held_.clear();
    std::string output;
    char* in = input.data();
    size_t in_left = input.size();
    while (in_left > 0) {
        char buffer[256];
        char* out = buffer;
        size_t out_left = sizeof buffer;
        size_t result = iconv(converter_, &in, &in_left, &out, &out_left);
        output.append(buffer, (size_t)(out - buffer));
        if (result != (size_t)-1)
            break;
        if (errno == E2BIG)
            continue;
        if (errno == EINVAL) {
            held_.assign(in, in_left);
            break;
        }
        // EILSEQ: one byte that begins nothing, or a character the target
        // lacks; a '?' stands for it and the conversion goes on after it.
        output.push_back('?');
        in++;
        in_left--;
        // The rest of a UTF-8 character goes with its first byte.
        while (from_utf8_ && in_left > 0 && ((unsigned char)*in & 0xC0) == 0x80) {
            in++;
            in_left--;
        }
    }
    return output;
}

}  // namespace platform
