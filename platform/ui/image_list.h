// An image list: pictures of one size (24-bit BGR, rows top-down) kept by index, as list and tree
// controls use them for item icons. Made with Create, emptied and released with DeleteImageList.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/types.h"

namespace platform::ui {

inline constexpr UINT ILC_COLOR24 = 0x18;

class CImageList {
  public:
    CImageList() = default;
    ~CImageList() { DeleteImageList(); }
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;

    // Images of cx x cy pixels; `initial` and `grow` only size the storage. False for an empty size or
    // when the list was made already.
    bool Create(int cx, int cy, UINT flags, int initial, int grow);
    bool DeleteImageList();
    bool IsCreated() const { return created_; }
    // Appends one picture of the list's size (cx * cy * 3 bytes); its index, or -1.
    int Add(const uint8_t* bgr);
    // Removes one picture, or every picture for index -1.
    bool Remove(int index);
    int GetImageCount() const { return static_cast<int>(images_.size()); }
    SIZE GetImageSize() const { return size_; }
    const std::vector<uint8_t>* Image(int index) const;

  private:
    bool created_ = false;
    SIZE size_;
    std::vector<std::vector<uint8_t>> images_;
};

}  // namespace platform::ui
