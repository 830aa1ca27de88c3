// The registry model's keys and values, and the user's rights on them.
#include "registry_model.h"

#include <algorithm>

namespace platform {

std::string ascii_lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

std::string Registry::key_id(HKEY root, const std::string& path)
{
    std::string trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '\\')
        trimmed.pop_back();
    return std::to_string((uintptr_t)root) + "\\" + ascii_lower(trimmed);
}

void Registry::create_key(HKEY root, const std::string& path)
{
    keys_[key_id(root, path)];
}

void Registry::remove_key(HKEY root, const std::string& path)
{
    keys_.erase(key_id(root, path));
}

void Registry::set_string(HKEY root, const std::string& path, const std::string& name, const std::string& text,
                          DWORD type)
{
    Bytes data(text.begin(), text.end());
    data.push_back(0);
    set_value(root, path, {name, type, data});
}

void Registry::set_value(HKEY root, const std::string& path, Value value)
{
    auto& values = keys_[key_id(root, path)];
    for (Value& existing : values) {
        if (ascii_lower(existing.name) == ascii_lower(value.name)) {
            existing = std::move(value);
            return;
        }
    }
    values.push_back(std::move(value));
}

void Registry::remove_value(HKEY root, const std::string& path, const std::string& name)
{
    auto key = keys_.find(key_id(root, path));
    if (key == keys_.end())
        return;
    std::erase_if(key->second, [&](const Value& v) { return ascii_lower(v.name) == ascii_lower(name); });
}

const std::vector<Registry::Value>* Registry::values(HKEY root, const std::string& path) const
{
    auto key = keys_.find(key_id(root, path));
    return key == keys_.end() ? nullptr : &key->second;
}

REGSAM Registry::allowed_access(HKEY root) const
{
    if (user == User::standard && root == HKEY_LOCAL_MACHINE)
        return KEY_READ | SYNCHRONIZE;
    return ~(REGSAM)0;
}

}  // namespace platform
