// The process-wide engines: which engines an open request makes, device choice, the detection turn,
// the in-flight counts, the order in which results are asked for, and threshold changes.
#include <gtest/gtest.h>

#include "neuroread/OcrEngineSet.h"
#include "neuroread/tests/FakeEngine.h"

using namespace neuroread;

TEST(EngineSet, OpenRequestsMakeTheMissingEnginesOnce) {
    struct Case {
        std::vector<std::string> devices;
        EngineRequest request;
        bool hddl, gpu, cpu, ready;
    } cases[] = {
        // Type 1 still makes the GPU engine when there is a GPU.
        {{"CPU", "GPU", "HDDL"}, {1, 0, 0.1f, 0.5f, false, true}, false, true, true, true},
        // Type 2 without the HDDL switch makes no HDDL engine.
        {{"CPU", "GPU", "HDDL"}, {2, 0, 0.1f, 0.5f, false, false}, false, true, true, true},
        {{"CPU", "GPU", "HDDL"}, {2, 0, 0.1f, 0.5f, false, true}, true, true, true, true},
        {{"CPU"}, {0, 0, 0.1f, 0.5f, false, true}, false, false, false, false},
    };
    for (const Case& c : cases) {
        OcrEngineSet set(fake::MakeFactory(c.devices));
        set.PrepareForOpen(c.request);
        EXPECT_EQ(set.Get(kDeviceHddl) != nullptr, c.hddl);
        EXPECT_EQ(set.Get(kDeviceGpu) != nullptr, c.gpu);
        EXPECT_EQ(set.Get(kDeviceCpu) != nullptr, c.cpu);
        EXPECT_EQ(set.EnginesReady(), c.ready);
    }
}

TEST(EngineSet, FirstCountryFixesTheEnginesAndThresholdsApplyToAll) {
    OcrEngineSet set(fake::MakeFactory({"CPU", "GPU"}));
    set.PrepareForOpen({1, 3, 0.2f, 0.3f, false, false});
    set.PrepareForOpen({1, 7, 0.2f, 0.3f, false, false});
    auto* cpu = static_cast<fake::FakeEngine*>(set.Get(kDeviceCpu));
    auto* gpu = static_cast<fake::FakeEngine*>(set.Get(kDeviceGpu));
    ASSERT_TRUE(cpu && gpu);
    EXPECT_EQ(cpu->Country(), 3);
    set.ApplyThresholds(0.6f, 0.7f);
    EXPECT_FLOAT_EQ(cpu->LpdThreshold(), 0.6f);
    EXPECT_FLOAT_EQ(gpu->TextThreshold(), 0.7f);
    // An open request with type 0 marks the engines not ready but keeps them.
    set.PrepareForOpen({0, 3, 0.2f, 0.3f, false, false});
    EXPECT_FALSE(set.EnginesReady());
    EXPECT_NE(set.Get(kDeviceCpu), nullptr);
}

TEST(EngineSet, DeviceChoiceFollowsTheEngineType) {
    OcrEngineSet all(fake::MakeFactory({"CPU", "GPU", "HDDL"}));
    all.PrepareForOpen({2, 0, 0.1f, 0.5f, false, true});
    EXPECT_EQ(all.ChooseDevice(2), kDeviceHddl);
    EXPECT_EQ(all.ChooseDevice(1), kDeviceCpu);
    EXPECT_EQ(all.ChooseDevice(0), -1);
    EXPECT_EQ(all.ChooseDevice(3), -1);

    OcrEngineSet cpuOnly(fake::MakeFactory({"CPU"}));
    cpuOnly.PrepareForOpen({2, 0, 0.1f, 0.5f, false, true});
    EXPECT_EQ(cpuOnly.ChooseDevice(2), kDeviceCpu);

    OcrEngineSet none(fake::MakeFactory({}));
    none.PrepareForOpen({1, 0, 0.1f, 0.5f, false, false});
    EXPECT_EQ(none.ChooseDevice(1), -1);
}

TEST(EngineSet, TurnVisitsTheSlotsInOrderAndOnlyItsHolderPassesIt) {
    OcrEngineSet set(fake::MakeFactory({"CPU"}));
    EXPECT_EQ(set.Turn(), 0);
    set.PassTurn(4);  // not the holder
    EXPECT_EQ(set.Turn(), 0);
    for (int slot = 0; slot < 15; ++slot) set.PassTurn(slot);
    EXPECT_EQ(set.Turn(), 15);
    set.PassTurn(15);
    EXPECT_EQ(set.Turn(), 0);
}

TEST(EngineSet, TurnPassesOverSlotsWithoutAFrameAndWakesOnlyItsNewHolder) {
    struct Case {
        int holder;
        std::vector<int> waiting;
        int next;
    } cases[] = {
        {0, {5, 9}, 5},    // the first waiting slot after the holder, not the lowest one
        {9, {5, 3}, 3},    // round past 15 to 0
        {4, {4}, 5},       // the holder's own frame does not keep the turn: none other waits
        {7, {}, 8},        // nobody waits: the next slot
        {15, {15, 2}, 2},  // the holder skipped, after 15 comes 0
    };
    for (const Case& c : cases) {
        OcrEngineSet set(fake::MakeFactory({"CPU"}));
        for (int slot = 0; slot < c.holder; ++slot) set.PassTurn(slot);
        ASSERT_EQ(set.Turn(), c.holder);
        for (int slot : c.waiting) set.AddWaitingFrame(slot);
        set.TakeWaitingFrame(c.holder);
        uint64_t seen[kSlotCount];
        for (int slot = 0; slot < kSlotCount; ++slot) seen[slot] = set.DetectSignal(slot).Seen();
        set.PassTurn(c.holder);
        EXPECT_EQ(set.Turn(), c.next) << "holder " << c.holder;
        for (int slot = 0; slot < kSlotCount; ++slot)
            EXPECT_EQ(set.DetectSignal(slot).Seen() != seen[slot], slot == c.next)
                << "holder " << c.holder << " slot " << slot;
    }
}

TEST(EngineSet, FramesWaitingCountsEachSlotOnceAndWakesTheTurnHolder) {
    OcrEngineSet set(fake::MakeFactory({"CPU"}));
    const uint64_t holder = set.DetectSignal(0).Seen(), other = set.DetectSignal(1).Seen();
    set.AddWaitingFrame(6);
    set.AddWaitingFrame(6);
    EXPECT_NE(set.DetectSignal(0).Seen(), holder);  // the holder may have to pass the turn on
    EXPECT_EQ(set.DetectSignal(1).Seen(), other);
    set.TakeWaitingFrame(6);
    EXPECT_FALSE(set.FramesWaiting());
    set.TakeWaitingFrame(6);
    set.AddWaitingFrame(2);
    EXPECT_TRUE(set.FramesWaiting());
}

// A frame the fake engine reads as `text`: one row of RGB pixels whose red bytes spell it.
static std::vector<unsigned char> TextFrame(const std::string& text) {
    std::vector<unsigned char> rgb(text.size() * 3 + 3, 0);
    for (size_t i = 0; i < text.size(); ++i) rgb[i * 3] = static_cast<unsigned char>(text[i]);
    return rgb;
}

TEST(EngineSet, OnlyTheSlotAtTheHeadOfADevicesQueueAsksForItsResult) {
    OcrEngineSet set(fake::MakeFactory({"CPU"}));
    set.PrepareForOpen({1, 0, 0.1f, 0.5f, false, false});
    ASSERT_NE(set.Get(kDeviceCpu), nullptr);
    const auto submit = [&](int slot, const std::string& text) {
        std::vector<unsigned char> rgb = TextFrame(text);
        return set.Submit(kDeviceCpu, slot, rgb, {unsigned(text.size() + 1), 1, 3}, 0);
    };
    const auto seenAll = [&] {
        std::vector<uint64_t> seen;
        for (int slot = 0; slot < kSlotCount; ++slot) seen.push_back(set.ResultSignal(slot).Seen());
        return seen;
    };
    const auto woken = [&](const std::vector<uint64_t>& before) {
        std::vector<int> slots;
        for (int slot = 0; slot < kSlotCount; ++slot)
            if (set.ResultSignal(slot).Seen() != before[size_t(slot)]) slots.push_back(slot);
        return slots;
    };
    Quillon::LicensePlateRecogResult result;
    uint32_t status = 0;

    // The first frame into an empty queue wakes its slot; one behind it wakes nobody.
    auto before = seenAll();
    ASSERT_EQ(submit(3, "A"), kStatusSuccess);
    ASSERT_EQ(submit(11, "!FAIL"), kStatusSuccess);
    ASSERT_EQ(submit(3, "C"), kStatusSuccess);
    EXPECT_EQ(woken(before), std::vector<int>{3});
    // A frame the engine refuses is not noted.
    EXPECT_EQ(set.Submit(kDeviceCpu, 9, TextFrame("X"), {5, 1, 3}, 0), kStatusInvalidImage);

    // Slot 11 is not asked while slot 3's frame is at the head.
    EXPECT_FALSE(set.Collect(kDeviceCpu, 11, result, status));
    EXPECT_EQ(set.HeadSlot(kDeviceCpu), 3);

    // Each frame collected or failed leaves the head and wakes the slot of the next one only.
    const struct Step {
        int slot;
        uint32_t status;
        std::string text;
        int woken;  // -1: nobody
    } steps[] = {{3, kStatusSuccess, "A", 11}, {11, kStatusRecogFail, "", 3}, {3, kStatusSuccess, "C", -1}};
    for (const Step& step : steps) {
        before = seenAll();
        ASSERT_TRUE(set.Collect(kDeviceCpu, step.slot, result, status)) << step.slot;
        EXPECT_EQ(status, step.status) << step.slot;
        if (!step.text.empty()) {
            EXPECT_EQ(result.plates.at(0).PlateBottom.at(0).text, step.text);
        }
        EXPECT_EQ(woken(before), step.woken < 0 ? std::vector<int>{} : std::vector<int>{step.woken});
    }
    EXPECT_EQ(set.HeadSlot(kDeviceCpu), -1);
    EXPECT_FALSE(set.Collect(kDeviceCpu, 3, result, status));

    // A frame not finished yet keeps the head.
    ASSERT_EQ(submit(7, "~LATE100000"), kStatusSuccess);
    EXPECT_TRUE(set.Collect(kDeviceCpu, 7, result, status));
    EXPECT_EQ(status, kStatusNoPendingFrame);
    EXPECT_EQ(set.HeadSlot(kDeviceCpu), 7);

    // A head the engine no longer holds (it answers with another slot's frame) gives way to the next.
    OcrEngineSet other(fake::MakeFactory({"CPU"}));
    other.PrepareForOpen({1, 0, 0.1f, 0.5f, false, false});
    std::vector<unsigned char> rgb = TextFrame("LOST");
    ASSERT_EQ(other.Submit(kDeviceCpu, 2, rgb, {5, 1, 3}, 0), kStatusSuccess);
    ASSERT_EQ(other.Get(kDeviceCpu)->LPRecogAsync(result, 2), kStatusSuccess);  // behind the set's back
    rgb = TextFrame("NEXT");
    ASSERT_EQ(other.Submit(kDeviceCpu, 5, rgb, {5, 1, 3}, 0), kStatusSuccess);
    const uint64_t fifth = other.ResultSignal(5).Seen();
    ASSERT_TRUE(other.Collect(kDeviceCpu, 2, result, status));
    EXPECT_EQ(status, kStatusOtherTag);
    EXPECT_NE(other.ResultSignal(5).Seen(), fifth);
    ASSERT_TRUE(other.Collect(kDeviceCpu, 5, result, status));
    EXPECT_EQ(status, kStatusSuccess);
}

TEST(EngineSet, InFlightCountsNeverGoBelowZero) {
    OcrEngineSet set(fake::MakeFactory({"CPU"}));
    EXPECT_EQ(set.AddInFlight(kDeviceCpu), 1);
    EXPECT_EQ(set.ReleaseInFlight(kDeviceCpu), 0);
    EXPECT_EQ(set.ReleaseInFlight(kDeviceCpu), 0);
    EXPECT_EQ(set.InFlight(kDeviceCpu), 0);
}
