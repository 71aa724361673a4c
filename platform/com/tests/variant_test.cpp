// VARIANT conversions, ownership on clear and copy, class ids as text, and the bitmap picture object.
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include "platform/com/picture.h"

namespace platform::com {
namespace {

// Exercises the value helpers with fixed inputs in four tests that share no state, so they can run
// in any order. Conversions run from a table, then through a reference and in place. Copy and
// clear are judged by who still holds a readable string, ids go to text and back, and the picture
// object is asked for its bitmap through its interface.
TEST(Variant, ConversionsByTable) {
    struct Case {
        VARIANT from;
        VARTYPE to;
        HRESULT hr;
        int32_t value;  // the number read back as I4 when the conversion worked
    };
    // The table rows are plain VARIANT copies that free nothing; these three wrappers own the
    // strings and must outlive the table.
    Variant text7(MakeBstr(L"7")), textTrue(MakeBstr(L"true")), textWord(MakeBstr(L"seven"));
    const Case cases[] = {
        {MakeI2(-5), VT_I4, S_OK, -5},
        {MakeI4(40000), VT_I2, DISP_E_OVERFLOW, 0},
        {MakeI4(2), VT_BOOL, S_OK, -1},
        {MakeBool(true), VT_I4, S_OK, -1},
        {MakeI4(0), VT_BOOL, S_OK, 0},
        {text7.Get(), VT_I4, S_OK, 7},
        {textTrue.Get(), VT_BOOL, S_OK, -1},
        {textWord.Get(), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {MakeDispatch(nullptr), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {VARIANT{}, VT_I4, S_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from vt " << c.from.vt << " to " << c.to);
        Variant out;
        ASSERT_EQ(VariantChangeType(&out, &c.from, c.to), c.hr);
        if (Failed(c.hr)) continue;
        EXPECT_EQ(out.Get().vt, c.to);
        // Reading every result back as I4 lets one column check all target types: 2 becomes
        // VARIANT_TRUE, which reads back as -1.
        Variant asLong;
        ASSERT_EQ(VariantChangeType(&asLong, &out.Get(), VT_I4), S_OK);
        EXPECT_EQ(asLong.Get().lVal, c.value);
    }
    // Through a reference, and in place.
    VARIANT target = MakeI2(12);
    VARIANT ref = MakeByRef(&target);
    Variant viaRef;
    ASSERT_EQ(VariantChangeType(&viaRef, &ref, VT_BSTR), S_OK);
    EXPECT_EQ(BstrToWide(viaRef.Get().bstrVal), L"12");
    // Source and destination are the same VARIANT here, so the string has to be read before it is
    // freed.
    ASSERT_EQ(VariantChangeType(&viaRef, &viaRef.Get(), VT_I4), S_OK);
    EXPECT_EQ(viaRef.Get().lVal, 12);
}

TEST(Variant, CopyOwnsItsStringAndClearLeavesReferencesAlone) {
    Variant a(MakeBstr(L"plate"));
    Variant b;
    ASSERT_EQ(VariantCopy(&b, &a.Get()), S_OK);
    // With a shared pointer, both destructors would free the same string.
    EXPECT_NE(a.Get().bstrVal, b.Get().bstrVal);
    EXPECT_EQ(BstrToWide(b.Get().bstrVal), L"plate");
    BSTR s = AllocBstr(std::wstring_view(L"kept"));
    VARIANT ref;
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &s;
    VariantClear(&ref);
    EXPECT_EQ(ref.vt, VT_EMPTY);
    EXPECT_EQ(BstrToWide(s), L"kept");  // a reference owns nothing
    FreeBstr(s);
}

TEST(Guid, TextRoundTripAndRefusals) {
    const GUID g{0x1D5B7A30, 0x7C2E, 0x4E8A, {0x9B, 0x11, 0x40, 0x52, 0x6C, 0x8D, 0x21, 0x01}};
    EXPECT_EQ(GuidToString(g), L"{1D5B7A30-7C2E-4E8A-9B11-40526C8D2101}");
    EXPECT_EQ(GuidFromString(L"{1d5b7a30-7c2e-4e8a-9b11-40526c8d2101}"), g);
    // In turn: nothing at all, no braces, a G among the digits, and a plus sign where a dash
    // belongs.
    for (const wchar_t* bad :
         {L"", L"1D5B7A30-7C2E-4E8A-9B11-40526C8D2101", L"{1D5B7A30-7C2E-4E8A-9B11-40526C8D21G1}",
          L"{1D5B7A30+7C2E-4E8A-9B11-40526C8D2101}"})
        EXPECT_FALSE(GuidFromString(bad)) << bad;
}

TEST(Picture, BitmapDescriptionWithWordAlignedRows) {
    struct Case {
        int32_t width;
        uint16_t bits;
        int32_t widthBytes;
    };
    // Three pixels of 24 bits take 9 bytes, padded to 10; five of 8 bits take 5, padded to 6. The
    // other two rows are already even.
    for (const Case& c : {Case{3, 24, 10}, Case{5, 8, 6}, Case{4, 8, 4}, Case{720, 24, 2160}}) {
        std::vector<uint8_t> bytes(static_cast<size_t>(c.widthBytes) * 2, 0xAB);
        IDispatch* picture = CreateBitmapPicture(c.width, 2, c.bits, bytes);
        ASSERT_NE(picture, nullptr);
        ComPtr<IPicture> p;
        ASSERT_EQ(picture->QueryInterface(IID_IPicture, p.Out()), S_OK);
        int16_t type = 0;
        ASSERT_EQ(p->GetType(&type), S_OK);
        EXPECT_EQ(type, PICTYPE_BITMAP);
        const BITMAP* bm = nullptr;
        ASSERT_EQ(p->GetBitmap(&bm), S_OK);
        EXPECT_EQ(bm->width, c.width);
        EXPECT_EQ(bm->height, 2);
        EXPECT_EQ(bm->widthBytes, c.widthBytes);
        EXPECT_EQ(bm->bitsPixel, c.bits);
        EXPECT_EQ(static_cast<const uint8_t*>(bm->bits)[c.widthBytes * 2 - 1], 0xAB);
        // Drops the reference from creation; p still holds the one QueryInterface gave it.
        picture->Release();
    }
    EXPECT_EQ(CreateBitmapPicture(4, 4, 12, {}), nullptr);
    EXPECT_EQ(CreateBitmapPicture(0, 4, 8, {}), nullptr);
}

}  // namespace
}  // namespace platform::com
