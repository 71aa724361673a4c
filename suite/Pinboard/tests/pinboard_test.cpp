// Card reads of the simulated recorder reach the IO-module library's callback as status commands.
#include "suite/Pinboard/Pinboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "suite/recsim/tests/recsim_fixture.h"

namespace {

using namespace recsim::testing;

// Injects one card read into a simulated recorder and checks the command that arrives. Cards notes
// each command under its mutex and copies the card bytes, since they are valid only during the
// call. The test thread polls Count and reads the vectors once the read is there.
class Cards : public ZN_CMD_CALLBACK {
  public:
    int OnZnCmdCallback(ZN_CMD* cmd) override {
        std::lock_guard lock(mutex);
        ids.push_back(cmd->nCmdID);
        statuses.push_back(cmd->dwStatus);
        threads.push_back(std::this_thread::get_id());
        const auto* p = static_cast<const uint8_t*>(cmd->pData);
        cards.emplace_back(p, p + sizeof(CardReadData));
        return 1;
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return cards.size();
    }
    std::mutex mutex;
    std::vector<int16_t> ids;
    std::vector<uint32_t> statuses;
    std::vector<std::thread::id> threads;
    std::vector<std::vector<uint8_t>> cards;
};

TEST(Pinboard, CardReadArrivesAsStatusCommandWithItsBytes) {
    RecsimProcess recsim;
    Json::Value scenario;
    scenario["cameras"] = Json::Value(Json::arrayValue);
    recsim.Start(scenario);
    Cards calls;
    void* handle = Pinboard_Init(&calls);
    ASSERT_NE(handle, nullptr);

    InjectCard(1, 2, 26, 1, "0000000078563412");
    ASSERT_TRUE(WaitUntil([&] { return calls.Count() == 1; }));
    EXPECT_EQ(calls.ids[0], 401);
    EXPECT_EQ(calls.statuses[0], 0x8060u);
    EXPECT_NE(calls.threads[0], std::this_thread::get_id());
    const auto& bytes = calls.cards[0];
    // The injected text holds eight bytes as hex pairs, last byte first: its final pair 12 is
    // expected at offset 44, then 34, 56, 78 and four zeros.
    const uint8_t value[8] = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes.data() + 44, value, 8));
    EXPECT_EQ(bytes[16], 26);
    int32_t module, reader, direction;
    // Fields are read at fixed offsets, so a shift in the layout of CardReadData fails here.
    std::memcpy(&module, bytes.data(), 4);
    std::memcpy(&reader, bytes.data() + 4, 4);
    std::memcpy(&direction, bytes.data() + 36, 4);
    EXPECT_EQ(module, 1);
    EXPECT_EQ(reader, 2);
    EXPECT_EQ(direction, 1);

    EXPECT_EQ(Pinboard_Uninit(handle), 1);
    // The first call took the handle out of the library's set.
    EXPECT_EQ(Pinboard_Uninit(handle), 0) << "a released handle is refused";
    EXPECT_EQ(Pinboard_Init(nullptr), nullptr);
}

}  // namespace
