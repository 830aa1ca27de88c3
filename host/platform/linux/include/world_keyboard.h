// Where keys come from: the terminal in the program's own process
// (terminal_io.h), a script in a test. Codes are those of a Windows console:
// one byte, or two (0 or 0xE0, then a code) for function and cursor keys.
#pragma once

#include <deque>
#include <string>

#include "clock.h"

namespace platform {

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // A key is waiting now; may take in input that has arrived.
    virtual bool key_waiting() = 0;
    // The next key; called only when key_waiting() said so.
    virtual int read_key() = 0;
    // No key will ever come again (scripted keys used up, input at its end).
    virtual bool exhausted() const = 0;
};

// Keys pushed by a test, each visible from a given emulated time on.
class ScriptedKeyboard : public Keyboard {
public:
    explicit ScriptedKeyboard(const Clock& clock) : clock_(clock) {}
    // Queue one key code, or every byte of keys, visible from time at on.
    void push(int key, Nanoseconds at = Nanoseconds{0});
    void push(const std::string& keys, Nanoseconds at = Nanoseconds{0});
    bool key_waiting() override;
    int read_key() override;
    bool exhausted() const override { return keys_.empty(); }

private:
    struct Key {
        int code;
        Nanoseconds at;
    };
    const Clock& clock_;
    std::deque<Key> keys_;
};

}  // namespace platform
