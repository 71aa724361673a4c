// Every non-lane setting of the library (Readmill.ini and WNZSetting.ini), the current country's lane
// values and the per-lane plate rules. The recognition threads read the scalar settings without a lock,
// so each one that may change at run time is atomic; the lane values and the plate rules are replaced
// as a whole under their own locks, so a reader never sees half of a country.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace readmill {

constexpr int kLaneCount = 16;
constexpr int kRuleCount = 6;
constexpr size_t kRuleChars = 40;
constexpr int kDlvCountryCount = 100;

// A value replaced and read as a whole under its own lock.
template <class T>
class Guarded {
  public:
    T Get() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    void Set(T value) {
        std::lock_guard guard(lock_);
        value_ = std::move(value);
    }
    template <class F>
    void Update(F&& change) {
        std::lock_guard guard(lock_);
        change(value_);
    }

  private:
    mutable std::mutex lock_;
    T value_{};
};

// The current country's lane values (section "Lane1" and its companions of VyrKPEConfig.ini).
struct CountryLaneValues {
    int32_t RecognitionLoop = 10;
    int32_t MaxCharNo = 9;
    int32_t MinCharNo = 4;
    int32_t MaxCharHeight = 200;
    int32_t MinCharHeight = 12;
    bool SlopeDetection = true;
    bool FastSlopeDetection = false;
    int32_t MaxSlopeAngle = 18;
    int32_t MinSlopeAngle = -18;
    bool SlantDetection = true;
    int32_t MaxSlantAngle = 10;
    int32_t MinSlantAngle = -10;
    bool Enable2Row = false;
    int32_t MaxPlateNo = 1;
    bool RawGrayScaleInverse = false;
    bool EnableColorInverse = true;
    bool EnablePlateFilter = false;
    bool SpecialEnable = false;
    int32_t SpecialMaxCharNo = 9;
    int32_t SpecialMinCharNo = 4;
    bool Replace1I = false;                      // 140 "1-I"
    bool ReplaceI1 = false;                      // 141 "I-1"
    bool Replace0O = false;                      // 142 "0-O"
    bool ReplaceQ0 = false;                      // 143 "Q-0"
    std::array<std::wstring, kRuleCount> rules;  // 160..165, at most 40 characters each
};

// One lane's plate-reading limits and rules, parsed from its engine-key text.
struct LaneRules {
    int32_t MaxPlateNo = 1;
    int32_t MaxCharNo = 9;
    int32_t MinCharNo = 5;
    int32_t dvlMaxHeight = 200;
    int32_t dvlMinHeight = 40;
    int32_t replace0O = 0;            // "RuleExtReplaceAll-0O"
    std::vector<std::wstring> rules;  // at most six, of at most 40 characters
};

class LanePlateRules {
  public:
    LaneRules Get(int lane) const;
    void Set(int lane, LaneRules rules);
    void SetAll(std::array<LaneRules, kLaneCount> rules);

  private:
    mutable std::mutex lock_;
    std::array<LaneRules, kLaneCount> lanes_{};
};

// Deep-learning reading rules of one country index (section "Country%d" of Readmill.ini).
struct DlvCountryRules {
    bool bDLV = false;
    int32_t DLV_Country = -1;
    int32_t RuleNo = 0;  // never above the rules held
    std::array<std::wstring, kRuleCount> rules;
};

struct LibrarySettings {
    std::atomic<uint32_t> logFilePerFolder{0};
    std::atomic<uint32_t> logLinePerFile{0};
    std::atomic<bool> apiLog{false}, recogLog{false}, triggerRecogLog{false}, videoInputLog{false},
        resultLog{false}, fpsLog{false};
    std::atomic<bool> saveUnidentifiableImage{false}, saveRecogImage{false};
    std::atomic<uint64_t> saveImageFreeSpace{0};
    std::atomic<int32_t> saveImageNoPerFolder{0};

    std::atomic<int32_t> currentCountry{-1};
    std::atomic<uint32_t> engineVer{0};
    Guarded<CountryLaneValues> laneValues;

    std::atomic<uint32_t> availableVirtualMemory{0};
    std::atomic<bool> plateCharFilter{false};
    std::atomic<uint8_t> reliableRate{0}, minReliableRate{0}, reliableCharNo{0}, minUnreliableCharNo{0};
    std::atomic<uint32_t> forceRecogThread2CloseTick{0}, recogIdleSecond{0};
    std::atomic<uint32_t> inputInterval{0};
    std::atomic<bool> motionDetect{true};
    std::atomic<uint32_t> motionDetectInterval{0}, motionDetectIntervalExpAll{0};
    std::atomic<bool> exportAllResult{false}, textOverImage{false};
    std::atomic<uint8_t> preExpRecNo{0};
    std::atomic<uint32_t> unidentifiableExpInterval{0};
    std::atomic<int32_t> unidentifiableAccumulateNo{0};
    std::atomic<uint32_t> sameExpInterval{0}, diffFollowCarExpInterval{0}, followInterval{0},
        ltExpInterval{0};
    std::atomic<uint8_t> ltExpSameNo{0}, ltExpRoughNo{0};
    std::atomic<uint32_t> ltExpQueueWaitTick{0};
    std::atomic<uint8_t> ntExpSameNo{0}, ntExpRoughNo{0};
    std::atomic<uint32_t> ntExpQueueWaitTick{0};

    std::atomic<bool> thirdParty{false};
    std::atomic<int32_t> engineType{2};
    std::atomic<float> wordWidthPercent{0}, wordHightPercent{0};
    std::atomic<float> lpdThreshold{0.45f}, textDetectThreshold{0.45f};
    std::atomic<int32_t> textKeepTimeOut{60000};
    std::atomic<int32_t> lpdLevel{3};
    std::atomic<bool> addHW{true};
    std::atomic<float> score{0.7f};
    std::atomic<int32_t> searchAlgo{0};
    std::atomic<bool> regionCover{false};
    std::atomic<float> regionCoverValue{0}, quality{0};
    std::atomic<bool> multiSearchAlgo{false};
    LanePlateRules lanePlateRules;
    std::atomic<bool> runHDDL{false};
    // Filled at start-up only.
    std::array<DlvCountryRules, kDlvCountryCount> dlvRules{};
    std::atomic<bool> dvlDebug{false};

    // WNZSetting.ini, read at start-up only.
    bool alarmEnable = false;
    std::array<bool, kLaneCount> laneAlarm{};
    std::wstring keepAliveEndPoint;
    int32_t alarmTime = 0;
    std::wstring videoLostEndPoint;
    int32_t videoLost = 0;
    std::wstring alarmId;
    std::wstring alarmPwd;  // a secret: never logged
};

// Parses one lane's engine-key text, e.g. "(MaxPlateNo:3)(Rule:AADDDD)"; missing keys keep the
// defaults of LaneRules, rules beyond the sixth are dropped and each rule is cut to 40 characters.
LaneRules ParseLaneText(const std::wstring& text);

}  // namespace readmill
