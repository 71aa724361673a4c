// Usergate: the recorder's user library. It keeps the recorder's users, their salted password hashes
// and their groups, and answers two questions for the programs that check a remote user: is this pair
// of user name and password a valid user, and which group is the user in. Callers hand it the fixed
// privilege block built by BuildUsergateBlock, the one builder every caller shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#define USERGATE_API extern "C" __attribute__((visibility("default")))

// The privilege block: the user name in bytes 0..32 and the password in bytes 33..65, each UTF-8 text
// cut to at most 32 bytes on a character boundary and ended by a 0 byte.
inline constexpr size_t kUsergateFieldBytes = 33;
inline constexpr size_t kUsergateTextBytes = kUsergateFieldBytes - 1;

struct UsergateBlock {
    char user[kUsergateFieldBytes];
    char password[kUsergateFieldBytes];
};
static_assert(sizeof(UsergateBlock) == 66);
static_assert(offsetof(UsergateBlock, user) == 0);
static_assert(offsetof(UsergateBlock, password) == 33);

// Selector pair of GetPrivilege_64 that asks for the user check; other pairs are refused.
inline constexpr int kUsergateCheckUser = 1;

// 0 when the block's user name and password belong to a user of the recorder (selectors 1, 1); 1 when
// they do not, 2 for an unknown selector pair or no block.
USERGATE_API uint16_t GetPrivilege_64(int selector, int scope, const void* block);

// The group of the user when the password is right; 0 otherwise. Texts are the block's fields.
USERGATE_API uint16_t MyGroupIs_2(const char* user, const char* password);

namespace usergate {

// Fills the block from wide or UTF-8 texts. A text that does not convert leaves its field empty.
// The caller wipes the block (WipeBlock) once the library has answered.
UsergateBlock BuildBlock(std::wstring_view user, std::wstring_view password);
UsergateBlock BuildBlock(std::string_view user, std::string_view password);
void WipeBlock(UsergateBlock& block);

}  // namespace usergate
