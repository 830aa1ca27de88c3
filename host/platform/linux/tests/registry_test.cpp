// The registry model answers as Windows does: the access a user may have,
// and RegEnumValueA's capacities, counts and end.
#include <gtest/gtest.h>

#include <string>

#include "test_world.h"

namespace {

const char serialcomm[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM\\";

class RegistryTest : public ::testing::Test {
protected:
    platform::TestWorld world;

    HKEY open_serialcomm()
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, serialcomm, 0, KEY_READ, &key), ERROR_SUCCESS);
        return key;
    }
};

TEST_F(RegistryTest, StandardUserMayReadButNotWriteTheMachineKeys)
{
    world.registry().create_key(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
    struct Case {
        platform::Registry::User user;
        REGSAM access;
        LONG expected;
    } cases[] = {
        {platform::Registry::User::standard, KEY_READ, ERROR_SUCCESS},
        {platform::Registry::User::standard, KEY_QUERY_VALUE, ERROR_SUCCESS},
        {platform::Registry::User::standard, KEY_ALL_ACCESS, ERROR_ACCESS_DENIED},
        {platform::Registry::User::standard, KEY_SET_VALUE, ERROR_ACCESS_DENIED},
        {platform::Registry::User::administrator, KEY_ALL_ACCESS, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        world.registry().user = c.user;
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, serialcomm, 0, c.access, &key), c.expected)
            << "access " << std::hex << c.access;
        if (c.expected == ERROR_SUCCESS)
            RegCloseKey(key);
    }
    auto opens = world.calls_of("RegOpenKeyExA");
    ASSERT_EQ(opens.size(), 5u);
    EXPECT_EQ(opens[2].name, serialcomm);
    EXPECT_EQ(opens[2].args[2], (uint64_t)KEY_ALL_ACCESS);
}

TEST_F(RegistryTest, MissingKeyIsNotFoundAndPathsIgnoreCaseAndTrailingBackslash)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, serialcomm, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    world.registry().create_key(HKEY_LOCAL_MACHINE, "hardware\\devicemap\\serialcomm");
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, serialcomm, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, serialcomm, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, NameCapacityCountsTheTerminatingZero)
{
    struct Case {
        size_t name_length;
        DWORD capacity;
        LONG expected;
    } cases[] = {
        {254, 255, ERROR_SUCCESS},
        {255, 255, ERROR_MORE_DATA},
        {300, 255, ERROR_MORE_DATA},
        {0, 1, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        world.registry().remove_key(HKEY_LOCAL_MACHINE, serialcomm);
        world.registry().set_string(HKEY_LOCAL_MACHINE, serialcomm, std::string(c.name_length, 'n'), "COM1");
        HKEY key = open_serialcomm();
        char name[400] = {};
        DWORD capacity = c.capacity;
        DWORD type = 0;
        DWORD data_bytes = 0;
        EXPECT_EQ(RegEnumValueA(key, 0, name, &capacity, nullptr, &type, nullptr, &data_bytes), c.expected)
            << "name of " << c.name_length;
        if (c.expected == ERROR_SUCCESS) {
            EXPECT_EQ(capacity, c.name_length);
            EXPECT_EQ(std::string(name), std::string(c.name_length, 'n'));
        }
        RegCloseKey(key);
    }
}

TEST_F(RegistryTest, DataSizeIsInBytesWithTheStringsZeroAndDataMayBeLeftOut)
{
    world.registry().set_string(HKEY_LOCAL_MACHINE, serialcomm, "\\Device\\Tazlin0", "COM5");
    world.registry().set_string(HKEY_LOCAL_MACHINE, serialcomm, "\\Device\\Serial0", "COM1", REG_EXPAND_SZ);
    HKEY key = open_serialcomm();
    char name[255];
    DWORD name_chars = sizeof name;
    DWORD type = 0;
    DWORD data_bytes = 0;
    // Without a data buffer: name, type and the size the data needs.
    ASSERT_EQ(RegEnumValueA(key, 0, name, &name_chars, nullptr, &type, nullptr, &data_bytes), ERROR_SUCCESS);
    EXPECT_STREQ(name, "\\Device\\Tazlin0");
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(data_bytes, 5u);

    unsigned char data[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    name_chars = sizeof name;
    data_bytes = 4;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &name_chars, nullptr, &type, data, &data_bytes), ERROR_MORE_DATA);
    EXPECT_EQ(data_bytes, 5u);
    EXPECT_EQ(data[0], 0xAA) << "nothing is written when the data does not fit";

    name_chars = sizeof name;
    data_bytes = 5;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &name_chars, nullptr, &type, data, &data_bytes), ERROR_SUCCESS);
    EXPECT_STREQ((const char*)data, "COM5");
    EXPECT_EQ(data[5], 0xAA);

    name_chars = sizeof name;
    ASSERT_EQ(RegEnumValueA(key, 1, name, &name_chars, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    name_chars = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 2, name, &name_chars, nullptr, &type, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // A data buffer needs its size.
    name_chars = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &name_chars, nullptr, &type, data, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
    EXPECT_EQ(RegEnumValueA(key, 0, name, &name_chars, nullptr, &type, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace
