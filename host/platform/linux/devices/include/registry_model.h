// The registry model: keys under the roots, each with values in the order
// they were made, and the current user's rights. Paths are given without the
// root, with single backslashes ("HARDWARE\\DEVICEMAP\\SERIALCOMM" in C++),
// matched without regard to case or a trailing backslash.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "platform_types.h"

namespace platform {

class Registry {
public:
    struct Value {
        std::string name;
        DWORD type;
        Bytes data;
    };
    enum class User {
        standard,       // reads HKEY_LOCAL_MACHINE, may not write it
        administrator,  // an elevated administrator: every right
    };

    void create_key(HKEY root, const std::string& path);
    void remove_key(HKEY root, const std::string& path);
    // Set a string value (creating the key): data is text and its 0 byte.
    void set_string(HKEY root, const std::string& path, const std::string& name, const std::string& text,
                    DWORD type = REG_SZ);
    void set_value(HKEY root, const std::string& path, Value value);
    void remove_value(HKEY root, const std::string& path, const std::string& name);
    // The key's values, or null when there is no such key.
    const std::vector<Value>* values(HKEY root, const std::string& path) const;
    // The rights the user may have on a key of root: a mask of KEY_* bits.
    REGSAM allowed_access(HKEY root) const;

    User user = User::standard;

private:
    static std::string key_id(HKEY root, const std::string& path);
    std::map<std::string, std::vector<Value>> keys_;
};

// Names are matched as Windows matches them: ASCII letters without regard to
// case (device names, key paths, value names).
std::string ascii_lower(std::string text);

}  // namespace platform
