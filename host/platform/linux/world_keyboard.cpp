// The scripted keyboard of tests: keys become visible at their emulated time.
#include "world_keyboard.h"

namespace platform {

void ScriptedKeyboard::push(int key, Nanoseconds at)
{
    keys_.push_back({key, at});
}

void ScriptedKeyboard::push(const std::string& keys, Nanoseconds at)
{
    for (unsigned char c : keys)
        push(c, at);
}

bool ScriptedKeyboard::key_waiting()
{
    return !keys_.empty() && keys_.front().at <= clock_.now();
}

int ScriptedKeyboard::read_key()
{
    int code = keys_.front().code;
    keys_.pop_front();
    return code;
}

}  // namespace platform
