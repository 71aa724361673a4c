// Module resources: the bytes a module carries inside itself under a (type, id) pair, found at run time
// by that module's own code. Each module (program or shared library) that links this library has its
// own table: the build links the resource files in with lpr_add_resource (cmake/Lpr.cmake), which
// registers them when the module loads. Tests replace or hide one resource with ResourceOverride.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A view of a resource's bytes; null data when the resource is missing. The bytes live as long as the
// module (or the override that supplies them).
struct ResourceData {
    const uint8_t* data = nullptr;
    size_t size = 0;
    explicit operator bool() const { return data != nullptr; }
};

// Called by the generated registration code; the bytes must outlive the module. True when added
// (false when the pair is already registered).
bool RegisterResource(std::string_view type, int32_t id, const uint8_t* data, size_t size);

// The resource of this module with the given type and id.
ResourceData FindModuleResource(std::string_view type, int32_t id);

// While alive, FindModuleResource answers `bytes` for (type, id), or nothing when constructed without
// bytes. Overrides nest; the newest wins.
class ResourceOverride {
  public:
    ResourceOverride(std::string_view type, int32_t id, std::vector<uint8_t> bytes);
    ResourceOverride(std::string_view type, int32_t id);  // hides the resource
    ~ResourceOverride();
    ResourceOverride(const ResourceOverride&) = delete;
    ResourceOverride& operator=(const ResourceOverride&) = delete;

  private:
    std::string type_;
    int32_t id_;
    std::vector<uint8_t> bytes_;
    bool hidden_;
};

}  // namespace platform
