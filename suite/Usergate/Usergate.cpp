// The user library's exported checks over its user file.
#include "suite/Usergate/Usergate.h"

#include "platform/base/text.h"
#include "suite/Usergate/UserStore.h"

namespace {

// Both exports go through here; each call resolves the user file's path and runs CheckUser again,
// keeping nothing from the call before.
std::optional<uint16_t> CheckFields(const char* user, const char* password) {
    if (user == nullptr || password == nullptr) return std::nullopt;
    return usergate::CheckUser(usergate::UserFilePath(), platform::FixedFieldText(user, kUsergateFieldBytes),
                               platform::FixedFieldText(password, kUsergateFieldBytes));
}

}  // namespace

USERGATE_API uint16_t GetPrivilege_64(int selector, int scope, const void* block) {
    if (block == nullptr || selector != kUsergateCheckUser || scope != kUsergateCheckUser) return 2;
    const auto* fields = static_cast<const UsergateBlock*>(block);
    // Tests whether a group came back, not its value, so a valid user in group 0 still gets 0
    // here.
    return CheckFields(fields->user, fields->password) ? 0 : 1;
}

USERGATE_API uint16_t MyGroupIs_2(const char* user, const char* password) {
    // A refused pair and a valid user in group 0 both give 0; GetPrivilege_64 tells them apart
    // with 1 and 0.
    return CheckFields(user, password).value_or(0);
}
