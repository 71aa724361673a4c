// The frame codec alone: what one side encodes the other decodes exactly, and malformed payloads are
// refused with a reason that names no value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "suite/ZnServer/zn_wire.h"

namespace {

TEST(ZnWireTest, EncodedMessageDecodesToTheSameFields) {
    znwire::Message m;
    m.name = "_IPCEventName_LOG_ON";
    m.Set(znwire::Field::Int("a", -1));
    m.Set(znwire::Field::Date("b", -0.0));
    m.Set(znwire::Field::Text("c", ""));
    m.Set(znwire::Field::Int("a", 5));  // staging a name again replaces its value in place
    const std::string frame = znwire::Encode(m);
    ASSERT_GE(frame.size(), znwire::kHeadBytes);
    EXPECT_EQ(znwire::HeadLength(reinterpret_cast<const unsigned char*>(frame.data())),
              frame.size() - znwire::kHeadBytes);
    auto back = znwire::Decode(std::string_view(frame).substr(znwire::kHeadBytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, m.name);
    ASSERT_EQ(back->fields.size(), 3u);
    EXPECT_EQ(back->fields[0].intValue, 5);
    EXPECT_TRUE(std::signbit(back->fields[1].dateValue));
    EXPECT_EQ(back->fields[2].type, znwire::FieldType::Text);
}

TEST(ZnWireTest, LargeMessagesFindEachFieldByName) {
    // Past a few dozen fields the look-up goes through an index: it must find what a scan finds,
    // the first of a repeated name, nothing for a missing one, and follow fields added later.
    znwire::Message m;
    for (int i = 0; i < 500; ++i)
        m.fields.push_back(znwire::Field::Int("_IPCField_Status" + std::to_string(i), i));
    m.fields.push_back(znwire::Field::Int("_IPCField_Status7", -7));
    for (int i : {0, 7, 255, 499}) {
        ASSERT_NE(m.Find("_IPCField_Status" + std::to_string(i)), nullptr) << i;
        EXPECT_EQ(m.Find("_IPCField_Status" + std::to_string(i))->intValue, i);
    }
    EXPECT_EQ(m.Find("_IPCField_Status500"), nullptr);
    EXPECT_EQ(m.Find(""), nullptr);
    m.Set(znwire::Field::Text("_IPCField_Status500", "late"));
    ASSERT_NE(m.Find("_IPCField_Status500"), nullptr);
    EXPECT_EQ(m.Find("_IPCField_Status500")->text, "late");
}

TEST(ZnWireTest, ARepeatedNameInAFrameKeepsItsFirstPlaceWithTheLastValue) {
    znwire::Message sent;
    sent.name = "e";
    for (int i = 0; i < 100; ++i) sent.fields.push_back(znwire::Field::Int("n" + std::to_string(i % 40), i));
    const std::string frame = znwire::Encode(sent);
    auto back = znwire::Decode(std::string_view(frame).substr(znwire::kHeadBytes));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->fields.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(back->fields[i].name, "n" + std::to_string(i));
        EXPECT_EQ(back->fields[i].intValue, i + 80 < 100 ? i + 80 : i + 40);
        EXPECT_EQ(back->Find("n" + std::to_string(i)), &back->fields[i]);
    }
}

TEST(ZnWireTest, OversizedMessagesAreNotEncoded) {
    znwire::Message m;
    m.name = "big";
    m.Set(znwire::Field::Text("t", std::string(znwire::kMaxFrameBytes, 'x')));
    EXPECT_TRUE(znwire::Encode(m).empty());
    m.fields.clear();
    m.name = std::string(70000, 'n');
    EXPECT_TRUE(znwire::Encode(m).empty());
}

TEST(ZnWireTest, MalformedPayloadsAreRefused) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"kind", std::string("\x02\x00\x00\x00\x00\x00\x00", 7)},
        {"name cut", std::string("\x01\x05\x00"
                                 "ab",
                                 5)},
        {"count too large", std::string("\x01\x00\x00\xff\xff\xff\x0f", 7)},
        {"type", std::string("\x01\x00\x00\x01\x00\x00\x00\x01\x00"
                             "f\x09\x00\x00\x00\x00",
                             15)},
        {"int cut", std::string("\x01\x00\x00\x01\x00\x00\x00\x01\x00"
                                "f\x01\x00\x00",
                                13)},
        {"trailing", std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8)},
        {"bad UTF-8 text", std::string("\x01\x00\x00\x01\x00\x00\x00\x01\x00"
                                       "f\x03\x02\x00\x00\x00\xc3\x28",
                                       17)},
    };
    for (const auto& [what, payload] : cases) {
        std::string reason;
        EXPECT_FALSE(znwire::Decode(payload, &reason)) << what;
        EXPECT_FALSE(reason.empty()) << what;
    }
}

}  // namespace
