// The CGI SDK over the simulated recorder: recognition triggers and plate events of the CGI camera
// program arrive as recorder events and go to the callback from the link's thread; the system's
// notices and results are recorded.
#include "suite/Portlatch/Portlatch.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/base/text.h"
#include "suite/recsim/link.h"
#include "suite/recsim/records.h"

namespace portlatch {
namespace {

// Longest text read from a notice's text pointers (they carry no length).
constexpr size_t kMaxNoticeText = 1024;

// A null pointer gives an empty string. The scan stops at the first zero unit or after
// kMaxNoticeText units, so a longer text is cut there.
std::string Text(const char16_t* text) {
    if (!text) return {};
    size_t n = 0;
    while (n < kMaxNoticeText && text[n]) ++n;
    std::string out;
    platform::Utf16ToUtf8(std::u16string_view(text, n), out);
    return out;
}

// Every field is zero-padded, so the texts share one layout, for example "2024-05-01
// 07:08:09.000".
std::string TimeText(const platform::SystemTime& t) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return buffer;
}

// One object serves both directions: the link's handler turns recorder events into callback calls,
// while the system's own calls end as JSON records. Nothing is kept between calls, so a notice, a
// plate event and its answer are tied together only by the IDs they carry.
class Cgi final : public ICGI {
  public:
    explicit Cgi(ICGICallBack* callback) : callback_(callback), link_(recsim::kRoleCgi) {
        // The handler is set before the link is opened and started, so it is in place when the
        // first event comes. An event of another kind, or whose size differs from its layout, is
        // dropped silently.
        link_.SetEventHandler([this](uint32_t kind, const uint8_t* data, size_t size) {
            if (kind == recsim::kEventCgiTrigger && size == sizeof(int32_t)) {
                int32_t lane;
                // The payload is a plain byte pointer with no promised alignment, so it is copied
                // out rather than cast.
                std::memcpy(&lane, data, sizeof(lane));
                callback_->OnRpyCGI(kCgiTrigger, lane, nullptr);
            } else if (kind == recsim::kEventPlate && size == sizeof(LPR_EVENT_DATA)) {
                LPR_EVENT_DATA event;
                std::memcpy(&event, data, sizeof(event));
                // The event is a local copy, which is why the callback may use the pointer only
                // during the call. Its ID is also passed as the value.
                callback_->OnRpyCGI(kCgiPlateEvent, event.nEventID, &event);
            }
        });
        link_.Open();
        link_.Start(true);
    }
    // The handler captures this object, so the link is stopped before any member goes away.
    ~Cgi() { link_.Stop(); }

    int Reserved0() override { return 0; }
    int Reserved2() override { return 0; }

    int SetNotice_Event(const CGI_LPR_NOTICE* notice) override {
        if (!notice) return 0;
        Json::Value r;
        r["record"] = "cgi_notice";
        r["kind"] = notice->nKind;
        r["lane"] = notice->nLaneID;
        r["time"] = TimeText(notice->stEventUTCTime);
        // A trigger notice sets only lane, kind and time, so its record ends there and has none of
        // the keys below.
        if (notice->nKind == kCgiNoticeResult) {
            r["plate"] = Text(notice->pRecogPlateID);
            r["match_plate"] = Text(notice->pMatchPlateID);
            for (int z : notice->nPlateZone) r["zone"].append(z);
            r["card_code"] = notice->nCardCodeRecog;
            r["card_reg"] = Text(notice->pCardNoReg);
            r["card_int"] = Text(notice->pCardNoIntRecog);
            r["width"] = notice->nImageWidth;
            r["height"] = notice->nImageHeight;
            // The image bytes are not recorded, only whether a pointer was given.
            r["has_image"] = notice->pImage != nullptr;
            r["message_id"] = notice->nMessageID;
        }
        recsim::AppendRecord(r);
        return 1;
    }

    int SetResult_Event(int32_t /*reserved*/, const CGI_LPR_RESULT* result) override {
        if (!result) return 0;
        Json::Value r;
        r["record"] = "cgi_result";
        r["message_id"] = result->nMessageID;
        r["error_id"] = result->nErrorID;
        r["event_id"] = result->nEventID;
        recsim::AppendRecord(r);
        return 1;
    }

  private:
    // Borrowed, not owned: the callback must outlive this object, because the link may call it
    // until the destructor has stopped it.
    ICGICallBack* callback_;
    recsim::Link link_;
};

// Guards the set of live objects, which lets Cgi_Release tell a live handle from one already
// released.
std::mutex objectsMutex;
std::set<Cgi*> objects;

}  // namespace
}  // namespace portlatch

PORTLATCH_API ICGI* Cgi_Create(ICGICallBack* callback) {
    if (!callback) return nullptr;
    // The constructor already starts the link, so the callback may run before the caller has
    // received the handle.
    auto* cgi = new portlatch::Cgi(callback);
    std::lock_guard lock(portlatch::objectsMutex);
    portlatch::objects.insert(cgi);
    return cgi;
}

PORTLATCH_API bool Cgi_Release(ICGI* handle) {
    auto* cgi = static_cast<portlatch::Cgi*>(handle);
    {
        std::lock_guard lock(portlatch::objectsMutex);
        // Looking up and removing are one step under the lock, so of two calls with the same
        // handle only one goes on to delete. The pointer is compared but not followed, and null
        // gives false as it is never in the set.
        if (!portlatch::objects.erase(cgi)) return false;
    }
    // Deleted outside the lock, because stopping the link can wait for a running callback and
    // would hold up other creates and releases. ICGI's destructor is protected, so the delete must
    // go through the concrete type.
    delete cgi;
    return true;
}
