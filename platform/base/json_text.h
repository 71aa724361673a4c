// JSON texts that come from outside the process (a pipe, a socket, a peer's field): parsed without
// letting the parser's errors out and with the nesting held to a small depth, so that no text can end
// the process or run its stack down.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

namespace platform {

// Deeper nesting than any message of the system uses; a text nested deeper does not parse.
inline constexpr int kMaxJsonTextDepth = 64;

// Parses `text` into `out`. False, with the reason in `errors` when given, when the text is no JSON,
// is nested deeper than kMaxJsonTextDepth, or the parser failed in any other way; `out` is then null.
bool ParseJsonText(std::string_view text, Json::Value& out, std::string* errors = nullptr);

}  // namespace platform
