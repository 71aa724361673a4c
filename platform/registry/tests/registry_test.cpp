// The registry stand-in: typed values, case-insensitive key paths and names, missing values.
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

namespace platform::registry {
namespace {

TEST(Registry, ValuesRoundTripByTypeAndNameWhateverTheCase) {
    const std::wstring key = L"Software\\Maker\\Product\\General";
    EXPECT_FALSE(ReadString(Hive::LocalMachine, key, L"Language"));
    ASSERT_TRUE(WriteString(Hive::LocalMachine, key, L"Language", L"TC"));
    ASSERT_TRUE(WriteDword(Hive::LocalMachine, key, L"Port", 4294967295u));
    EXPECT_EQ(ReadString(Hive::LocalMachine, L"\\SOFTWARE\\maker\\Product\\general\\", L"language"), L"TC");
    EXPECT_EQ(ReadDword(Hive::LocalMachine, key, L"Port"), 4294967295u);
    // A value is read only as its own type, and each hive keeps its own keys.
    EXPECT_FALSE(ReadDword(Hive::LocalMachine, key, L"Language"));
    EXPECT_FALSE(ReadString(Hive::LocalMachine, key, L"Port"));
    EXPECT_FALSE(ReadString(Hive::CurrentUser, key, L"Language"));
    // An empty string is a value; a deleted one is gone.
    ASSERT_TRUE(WriteString(Hive::LocalMachine, key, L"Empty", L""));
    EXPECT_EQ(ReadString(Hive::LocalMachine, key, L"Empty"), L"");
    ASSERT_TRUE(DeleteValue(Hive::LocalMachine, key, L"Language"));
    EXPECT_FALSE(ReadString(Hive::LocalMachine, key, L"Language"));
    EXPECT_FALSE(WriteString(Hive::LocalMachine, key, L"Bad", L"two\nlines"));
}

}  // namespace
}  // namespace platform::registry
