// Module resource table (see resources.h). Registrations arrive from static initialisers before
// main, so the table is a function-local static; overrides are kept as a stack under one mutex.
#include "platform/base/resources.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// Answers resource lookups from the newest live override of a (type, id) pair, then from the
// registered entry. An override enters the table in its constructor under its own address and
// leaves it in its destructor. One mutex guards the table, but the views handed out are read after
// it is released, so their bytes must stay alive that long.
struct Table {
    std::mutex mutex;
    std::map<std::pair<std::string, int32_t>, ResourceData> registered;
    std::vector<std::pair<std::pair<std::string, int32_t>, const ResourceOverride*>> overrides;
    std::map<const ResourceOverride*, ResourceData> overrideData;
};

Table& TheTable() {
    static Table table;
    return table;
}

}  // namespace

bool RegisterResource(std::string_view type, int32_t id, const uint8_t* data, size_t size) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    // Null data means "missing" to ResourceData, so a resource registered with null points at this
    // byte and still counts as found. A second registration of a pair leaves the first in place.
    static const uint8_t kEmpty = 0;
    return t.registered
        .emplace(std::make_pair(std::string(type), id), ResourceData{data ? data : &kEmpty, size})
        .second;
}

ResourceData FindModuleResource(std::string_view type, int32_t id) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    const auto key = std::make_pair(std::string(type), id);
    // Walked from the back: with A and then B on one pair, B answers, and A again once B is gone.
    // A hiding override returns null data here, without falling back to the registered entry.
    for (auto it = t.overrides.rbegin(); it != t.overrides.rend(); ++it)
        if (it->first == key) return t.overrideData[it->second];
    const auto found = t.registered.find(key);
    return found == t.registered.end() ? ResourceData{} : found->second;
}

ResourceOverride::ResourceOverride(std::string_view type, int32_t id, std::vector<uint8_t> bytes)
    : type_(type), id_(id), bytes_(std::move(bytes)), hidden_(false) {
    static const uint8_t kEmpty = 0;
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    t.overrides.emplace_back(std::make_pair(type_, id_), this);
    // Empty bytes mean a resource that is found with size 0, unlike the hiding constructor, which
    // stores null data.
    t.overrideData[this] = ResourceData{bytes_.empty() ? &kEmpty : bytes_.data(), bytes_.size()};
}

ResourceOverride::ResourceOverride(std::string_view type, int32_t id) : type_(type), id_(id), hidden_(true) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    t.overrides.emplace_back(std::make_pair(type_, id_), this);
    t.overrideData[this] = ResourceData{};
}

ResourceOverride::~ResourceOverride() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    // Removes by owner, not from the back, so overrides may end in a different order than they
    // began.
    t.overrides.erase(std::remove_if(t.overrides.begin(), t.overrides.end(),
                                     [this](const auto& e) { return e.second == this; }),
                      t.overrides.end());
    t.overrideData.erase(this);
}

}  // namespace platform
