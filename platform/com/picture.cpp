// The bitmap picture object (see picture.h): reference counted, reached by IUnknown, IDispatch (it
// has no members of its own) and IPicture.
#include "platform/com/picture.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "platform/com/variant.h"

namespace platform::com {
namespace {

// The object owns the bitmap description and its pixels, and both interfaces share one reference
// count. A client holding the IDispatch side asks QueryInterface for IPicture, checks GetType and
// then reads the BITMAP through GetBitmap. That pointer leads into this object and is not a copy,
// so it is good only while the client holds a reference.
class BitmapPicture final : public IDispatch, public IPicture {
  public:
    BitmapPicture(int32_t width, int32_t height, uint16_t bitsPixel, const std::vector<uint8_t>& bits) {
        bitmap_.type = 0;
        bitmap_.width = width;
        bitmap_.height = height;
        bitmap_.bitsPixel = bitsPixel;
        bitmap_.widthBytes = BitmapWidthBytes(width, bitsPixel);
        // The size comes from the computed row width and not from the input, so a reader may walk
        // widthBytes * height bytes whatever was passed in. A 3 x 2 bitmap at 24 bits has 10-byte
        // rows and a 20-byte buffer; longer input is cut there.
        bits_.assign(static_cast<size_t>(bitmap_.widthBytes) * static_cast<size_t>(height), 0);
        std::copy_n(bits.begin(), std::min(bits.size(), bits_.size()), bits_.begin());
        // Taken once the buffer has its final size; resizing bits_ afterwards would leave this
        // pointer dangling.
        bitmap_.bits = bits_.data();
    }
    virtual ~BitmapPicture() = default;

    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Both base classes could answer for IUnknown. One of them is fixed here because COM
        // compares objects by their IUnknown address, which must be the same for each query.
        if (iid == IID_IUnknown || iid == IID_IDispatch)
            *out = static_cast<IDispatch*>(this);
        else if (iid == IID_IPicture)
            *out = static_cast<IPicture*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        const uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetIDsOfNames(const char16_t* const*, uint32_t count, DISPID* ids) override {
        for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
    HRESULT GetType(int16_t* type) override {
        if (!type) return E_POINTER;
        *type = PICTYPE_BITMAP;
        return S_OK;
    }
    HRESULT GetBitmap(const BITMAP** bitmap) override {
        if (!bitmap) return E_POINTER;
        *bitmap = &bitmap_;
        return S_OK;
    }

  private:
    std::atomic<uint32_t> refs_{1};
    BITMAP bitmap_;
    std::vector<uint8_t> bits_;
};

}  // namespace

int32_t BitmapWidthBytes(int32_t width, uint16_t bitsPixel) {
    // The product is formed in 64 bits, and adding 15 before the division rounds up: 17 pixels at
    // 1 bit give 32 / 16 = 2 words, so 4 bytes.
    return static_cast<int32_t>(((static_cast<int64_t>(width) * bitsPixel + 15) / 16) * 2);
}

IDispatch* CreateBitmapPicture(int32_t width, int32_t height, uint16_t bitsPixel,
                               const std::vector<uint8_t>& bits) {
    if (width <= 0 || height <= 0) return nullptr;
    if (bitsPixel != 1 && bitsPixel != 4 && bitsPixel != 8 && bitsPixel != 16 && bitsPixel != 24 &&
        bitsPixel != 32)
        return nullptr;
    return new (std::nothrow) BitmapPicture(width, height, bitsPixel, bits);
}

}  // namespace platform::com
