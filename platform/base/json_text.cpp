#include "platform/base/json_text.h"

#include <json/reader.h>

#include <exception>
#include <memory>

namespace platform {

bool ParseJsonText(std::string_view text, Json::Value& out, std::string* errors) {
    out = Json::Value();
    std::string why;
    try {
        Json::CharReaderBuilder builder;
        builder["stackLimit"] = kMaxJsonTextDepth;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (reader->parse(text.data(), text.data() + text.size(), &out, &why)) return true;
    } catch (const std::exception& e) {
        // The parser reports nesting beyond its limit (and running out of memory) by throwing.
        why = e.what();
    }
    out = Json::Value();
    if (errors) *errors = why.empty() ? "not JSON" : why;
    return false;
}

}  // namespace platform
