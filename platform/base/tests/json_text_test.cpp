// Outside JSON texts: deep nesting and malformed texts are refused without an exception; ordinary
// texts parse.
#include "platform/base/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The brackets balance, so a refusal can only come from the depth: '[' , ']' and 2 give "[[]]".
std::string Nested(char open, char close, int depth, const std::string& inner = "") {
    return std::string(depth, open) + inner + std::string(depth, close);
}

TEST(JsonText, NestingBeyondTheLimitAndMalformedTextsAreRefused) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"30,000 nested arrays", Nested('[', ']', 30000)},
        {"30,000 unclosed arrays", std::string(30000, '[')},
        {"nested objects past the limit",
         [] {
             std::string t;
             // The <= opens one object more than the limit, matched by the closers below: a limit
             // of 2 would give {"a":{"a":{"a":1}}}, three deep.
             for (int i = 0; i <= platform::kMaxJsonTextDepth; ++i) t += "{\"a\":";
             return t + "1" + std::string(platform::kMaxJsonTextDepth + 1, '}');
         }()},
        {"arrays one past the limit", Nested('[', ']', platform::kMaxJsonTextDepth + 1)},
        {"cut object", "{\"method\": \"GetLPRData\", \"enable\": "},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a number, so the null check below shows that a refused text clears the
        // caller's old value.
        Json::Value out(5);
        std::string errors;
        // Starts true, so a call that throws before assigning also fails the check for a refusal.
        bool parsed = true;
        EXPECT_NO_THROW(parsed = platform::ParseJsonText(c.text, out, &errors));
        EXPECT_FALSE(parsed);
        EXPECT_FALSE(errors.empty());
        EXPECT_TRUE(out.isNull());
    }
}

TEST(JsonText, OrdinaryTextsAndNestingUpToTheLimitParse) {
    Json::Value out;
    ASSERT_TRUE(platform::ParseJsonText("{\"method\": \"TriggerRecognition\", \"lane_id\": 3}", out));
    EXPECT_EQ(out["method"].asString(), "TriggerRecognition");
    EXPECT_EQ(out["lane_id"].asInt(), 3);
    // Exactly the limit still parses; with the case one past it above, this pins the boundary. The
    // object from the first parse must give way to the array.
    EXPECT_TRUE(platform::ParseJsonText(Nested('[', ']', platform::kMaxJsonTextDepth), out));
    EXPECT_TRUE(out.isArray());
}

}  // namespace
