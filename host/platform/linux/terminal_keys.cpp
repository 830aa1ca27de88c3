// Decoding of terminal escape sequences into Windows console key codes.
#include "terminal_io.h"

#include <optional>

namespace platform {

namespace {

constexpr int esc = 27;
constexpr int extended = 0xE0;  // prefix of cursor and editing keys, F11, F12
constexpr int function = 0;     // prefix of F1 to F10

struct Key2 {
    int prefix;
    int code;
};

constexpr Key2 up{extended, 0x48}, down{extended, 0x50}, right{extended, 0x4D}, left{extended, 0x4B};
constexpr Key2 home{extended, 0x47}, end{extended, 0x4F}, insert{extended, 0x52}, del{extended, 0x53};
constexpr Key2 page_up{extended, 0x49}, page_down{extended, 0x51};
constexpr Key2 f1{function, 0x3B}, f2{function, 0x3C}, f3{function, 0x3D}, f4{function, 0x3E};
constexpr Key2 f5{function, 0x3F}, f6{function, 0x40}, f7{function, 0x41}, f8{function, 0x42};
constexpr Key2 f9{function, 0x43}, f10{function, 0x44}, f11{extended, 0x85}, f12{extended, 0x86};
constexpr Key2 ctrl_at{function, 0x03};

// The key of a final letter (ESC [ A, ESC O P...), whatever its parameters.
std::optional<Key2> letter_key(char final)
{
    switch (final) {
    case 'A': return up;
    case 'B': return down;
    case 'C': return right;
    case 'D': return left;
    case 'H': return home;
    case 'F': return end;
    case 'P': return f1;
    case 'Q': return f2;
    case 'R': return f3;
    case 'S': return f4;
    default: return std::nullopt;
    }
}

// The key of ESC [ n ~ (VT220 and xterm numbering).
std::optional<Key2> tilde_key(int n)
{
    switch (n) {
    case 1: case 7: return home;
    case 2: return insert;
    case 3: return del;
    case 4: case 8: return end;
    case 5: return page_up;
    case 6: return page_down;
    case 11: return f1;
    case 12: return f2;
    case 13: return f3;
    case 14: return f4;
    case 15: return f5;
    case 17: return f6;
    case 18: return f7;
    case 19: return f8;
    case 20: return f9;
    case 21: return f10;
    case 23: return f11;
    case 24: return f12;
    default: return std::nullopt;
    }
}

// Code page 932's lead bytes, as a console of that code page knows them.
bool is_double_byte_lead(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The key of the text at bytes[i] (code page 932), appended to keys; the
// bytes it took. A NUL (Ctrl-@, Ctrl-Space) is the two-byte key a Windows
// console gives for Ctrl-@, so that it never takes the next key as its
// second byte; a double-byte character goes whole, and its lead byte 0xE0
// carries typed_character_mark, as this console knows it is no cursor key.
size_t push_text_key(std::vector<int>& keys, std::string_view bytes, size_t i)
{
    auto c = (unsigned char)bytes[i];
    if (c == 0) {
        keys.push_back(ctrl_at.prefix);
        keys.push_back(ctrl_at.code);
        return 1;
    }
    if (is_double_byte_lead(c) && i + 1 < bytes.size()) {
        keys.push_back(c == 0xE0 ? c | typed_character_mark : c);
        keys.push_back((unsigned char)bytes[i + 1]);
        return 2;
    }
    keys.push_back(c);
    return 1;
}

struct Sequence {
    bool complete;
    size_t length;              // bytes of the sequence, ESC included
    std::optional<Key2> key;    // none: a sequence we do not know, dropped
};

// Parse the escape sequence at the start of bytes (bytes[0] is ESC), or
// nullopt when ESC does not begin one.
std::optional<Sequence> parse_sequence(std::string_view bytes)
{
    if (bytes.size() < 2)
        return Sequence{false, bytes.size(), std::nullopt};
    char kind = bytes[1];
    if (kind == 'O') {  // SS3: ESC O letter
        if (bytes.size() < 3)
            return Sequence{false, 2, std::nullopt};
        return Sequence{true, 3, letter_key(bytes[2])};
    }
    if (kind != '[')
        return std::nullopt;
    // The Linux console's F1-F5: ESC [ [ A..E.
    if (bytes.size() >= 3 && bytes[2] == '[') {
        if (bytes.size() < 4)
            return Sequence{false, 3, std::nullopt};
        static constexpr Key2 linux_keys[] = {f1, f2, f3, f4, f5};
        char c = bytes[3];
        return Sequence{true, 4, c >= 'A' && c <= 'E' ? std::optional<Key2>(linux_keys[c - 'A']) : std::nullopt};
    }
    // CSI: parameters 0x30-0x3F, intermediates 0x20-0x2F, one final 0x40-0x7E.
    size_t i = 2;
    int first_number = -1;
    bool in_first = true;
    while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F) {
        char c = bytes[i];
        if (c >= '0' && c <= '9' && in_first)
            first_number = (first_number < 0 ? 0 : first_number * 10) + (c - '0');
        else
            in_first = false;
        i++;
    }
    while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F)
        i++;
    if (i >= bytes.size())
        return Sequence{false, i, std::nullopt};
    char final = bytes[i];
    if (final < 0x40 || final > 0x7E)  // not a sequence after all: ESC, then plain bytes
        return std::nullopt;
    std::optional<Key2> key = final == '~' ? tilde_key(first_number) : letter_key(final);
    return Sequence{true, i + 1, key};
}

}  // namespace

DecodedKeys decode_terminal_keys(std::string_view bytes, bool more_may_come)
{
    DecodedKeys decoded;
    size_t i = 0;
    while (i < bytes.size()) {
        auto c = (unsigned char)bytes[i];
        if (c == 0x7F) {  // Backspace (DEL) is 8 on a Windows console
            decoded.keys.push_back(8);
            i++;
            continue;
        }
        if (c != esc) {
            i += push_text_key(decoded.keys, bytes, i);
            continue;
        }
        std::optional<Sequence> sequence = parse_sequence(bytes.substr(i));
        if (sequence && !sequence->complete) {
            if (more_may_come)
                break;
            sequence.reset();  // the rest never came: a lone ESC
        }
        if (!sequence) {
            decoded.keys.push_back(esc);
            i++;
            continue;
        }
        if (sequence->key) {
            decoded.keys.push_back(sequence->key->prefix);
            decoded.keys.push_back(sequence->key->code);
        }
        i += sequence->length;
    }
    decoded.consumed = i;
    return decoded;
}

std::vector<int> decode_piped_keys(std::string_view bytes)
{
    std::vector<int> keys;
    for (size_t i = 0; i < bytes.size();) {
        if (bytes[i] == '\n') {
            keys.push_back(13);
            i++;
        } else {
            i += push_text_key(keys, bytes, i);
        }
    }
    return keys;
}

}  // namespace platform
