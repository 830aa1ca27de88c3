// The registry calls: keys opened on the registry model, with the user's
// rights, and their values enumerated as RegEnumValueA gives them.
#include "world.h"

#include <cstring>

namespace platform {

namespace {

bool is_root(HKEY key)
{
    auto value = (uintptr_t)key;
    return value >= 0x80000000u && value <= 0x80000003u;
}

}  // namespace

// RegOpenKeyExA: args = root, options, access.
LONG World::reg_open_key(HKEY root, LPCSTR subkey, DWORD options, REGSAM access, PHKEY result)
{
    enter();
    std::string path = subkey ? subkey : "";
    Call& call = record("RegOpenKeyExA", path, {(uint64_t)(uintptr_t)root, options, access});
    LONG status = ERROR_SUCCESS;
    if (!is_root(root) || !result)
        status = ERROR_INVALID_HANDLE;
    else if (!registry_.values(root, path))
        status = ERROR_FILE_NOT_FOUND;
    else if (access & ~registry_.allowed_access(root))
        status = ERROR_ACCESS_DENIED;
    if (status == ERROR_SUCCESS) {
        uintptr_t id = next_handle_++;
        open_keys_[id] = {root, path};
        *result = (HKEY)id;
    }
    call.result = status;
    return status;
}

// RegEnumValueA: args = index, name capacity, data capacity (or ~0 for no
// data-size pointer), whether a data buffer was given.
LONG World::reg_enum_value(HKEY key, DWORD index, LPSTR name, LPDWORD name_chars, LPDWORD reserved, LPDWORD type,
                           LPBYTE data, LPDWORD data_bytes)
{
    enter();
    auto open = open_keys_.find((uintptr_t)key);
    Call& call = record("RegEnumValueA", open == open_keys_.end() ? "" : open->second.path,
                        {index, name_chars ? *name_chars : 0, data_bytes ? *data_bytes : ~0ull, data != nullptr});
    auto finish = [&](LONG status) {
        call.result = status;
        return status;
    };
    if (open == open_keys_.end())
        return finish(ERROR_INVALID_HANDLE);
    if (!name || !name_chars || reserved || (data && !data_bytes))
        return finish(ERROR_INVALID_PARAMETER);
    const auto* values = registry_.values(open->second.root, open->second.path);
    if (!values || index >= values->size())
        return finish(ERROR_NO_MORE_ITEMS);
    const Registry::Value& value = (*values)[index];
    // The name capacity counts characters with the terminating 0.
    if (value.name.size() + 1 > *name_chars)
        return finish(ERROR_MORE_DATA);
    std::memcpy(name, value.name.c_str(), value.name.size() + 1);
    *name_chars = (DWORD)value.name.size();
    if (type)
        *type = value.type;
    if (data_bytes) {
        DWORD capacity = *data_bytes;
        *data_bytes = (DWORD)value.data.size();
        if (data) {
            if (value.data.size() > capacity)
                return finish(ERROR_MORE_DATA);
            if (!value.data.empty()) // an empty value's data() may be null
                std::memcpy(data, value.data.data(), value.data.size());
        }
    }
    return finish(ERROR_SUCCESS);
}

LONG World::reg_close_key(HKEY key)
{
    enter();
    Call& call = record("RegCloseKey", "", {(uint64_t)(uintptr_t)key});
    LONG status = open_keys_.erase((uintptr_t)key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    call.result = status;
    return status;
}

}  // namespace platform
