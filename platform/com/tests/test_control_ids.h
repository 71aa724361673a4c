// Ids and names of the test control library, shared by the library and its tests.
#pragma once

#include "platform/com/unknown.h"

namespace testctl {

using platform::com::DISPID;
using platform::com::GUID;

inline constexpr GUID kLibId{0x1D5B7A30, 0x7C2E, 0x4E8A, {0x9B, 0x11, 0x40, 0x52, 0x6C, 0x8D, 0x21, 0x01}};
inline constexpr GUID kDispatchIid{
    0x1D5B7A31, 0x7C2E, 0x4E8A, {0x9B, 0x11, 0x40, 0x52, 0x6C, 0x8D, 0x21, 0x01}};
inline constexpr GUID kEventsIid{
    0x1D5B7A32, 0x7C2E, 0x4E8A, {0x9B, 0x11, 0x40, 0x52, 0x6C, 0x8D, 0x21, 0x01}};
inline constexpr GUID kControlClsid{
    0x1D5B7A33, 0x7C2E, 0x4E8A, {0x9B, 0x11, 0x40, 0x52, 0x6C, 0x8D, 0x21, 0x01}};
inline constexpr GUID kPageClsid{
    0x1D5B7A34, 0x7C2E, 0x4E8A, {0x9B, 0x11, 0x40, 0x52, 0x6C, 0x8D, 0x21, 0x01}};
inline constexpr wchar_t kControlProgId[] = L"TESTCTL.TestCtlCtrl.1";
// A parent window with this caption gets no control: the control refuses its creation.
inline constexpr wchar_t kRefusingParent[] = L"no control";

inline constexpr DISPID kOrder = 1, kNegate = 2, kDescribe = 3, kBump = 4, kReadThrough = 5, kExhaust = 6,
                        kKeep = 7, kAlert = 8;

}  // namespace testctl
