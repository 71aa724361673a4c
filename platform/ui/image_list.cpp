// The image list of the window model: a vector of equally sized pictures.
#include "platform/ui/image_list.h"

namespace platform::ui {

bool CImageList::Create(int cx, int cy, UINT, int initial, int) {
    // A list already made must go through DeleteImageList before it can take another size.
    if (created_ || cx <= 0 || cy <= 0) return false;
    created_ = true;
    size_ = SIZE{cx, cy};
    images_.reserve(initial > 0 ? static_cast<size_t>(initial) : 0);
    return true;
}

bool CImageList::DeleteImageList() {
    if (!created_) return false;
    created_ = false;
    size_ = SIZE{};
    images_.clear();
    images_.shrink_to_fit();
    return true;
}

int CImageList::Add(const uint8_t* bgr) {
    if (!created_ || !bgr) return -1;
    // The caller's buffer must hold this many bytes, with no padding between rows: 16 x 16 pixels
    // take 768.
    const size_t bytes = static_cast<size_t>(size_.cx) * size_.cy * 3;
    images_.emplace_back(bgr, bgr + bytes);
    return GetImageCount() - 1;
}

bool CImageList::Remove(int index) {
    if (!created_) return false;
    if (index == -1) {
        images_.clear();
        return true;
    }
    if (index < 0 || index >= GetImageCount()) return false;
    // Later pictures move down by one, so indexes kept elsewhere for them must be adjusted.
    images_.erase(images_.begin() + index);
    return true;
}

const std::vector<uint8_t>* CImageList::Image(int index) const {
    // The pointer holds only until the list is next changed, as adding or removing can move the
    // pictures.
    return index >= 0 && index < GetImageCount() ? &images_[index] : nullptr;
}

}  // namespace platform::ui
