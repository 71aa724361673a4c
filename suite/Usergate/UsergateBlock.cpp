// The privilege block's one builder, linked by every caller of the user library: texts become UTF-8,
// are cut to 32 bytes on a character boundary and end with a 0 byte in their 33-byte fields.
#include <string.h>

#include <string>

#include "platform/base/text.h"
#include "suite/Usergate/Usergate.h"

namespace usergate {

namespace {

void FillField(char (&field)[kUsergateFieldBytes], std::string_view utf8) {
    const std::string_view cut = platform::Utf8Prefix(utf8, kUsergateTextBytes);
    memset(field, 0, sizeof field);
    memcpy(field, cut.data(), cut.size());
}

}  // namespace

UsergateBlock BuildBlock(std::string_view user, std::string_view password) {
    UsergateBlock block;
    FillField(block.user, user);
    FillField(block.password, password);
    return block;
}

UsergateBlock BuildBlock(std::wstring_view user, std::wstring_view password) {
    std::string userText, passwordText;
    if (!platform::WideToUtf8(user, userText)) userText.clear();
    if (!platform::WideToUtf8(password, passwordText)) passwordText.clear();
    UsergateBlock block = BuildBlock(userText, passwordText);
    explicit_bzero(passwordText.data(), passwordText.size());
    return block;
}

void WipeBlock(UsergateBlock& block) { explicit_bzero(&block, sizeof block); }

}  // namespace usergate
