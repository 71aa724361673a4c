// The snapshot library's stand-in: one answer thread serves the requests in the order their answers
// fall due; what each camera gets is set by the tests. The thread runs while Init calls outnumber
// Uninit calls; every Uninit drops the answers still pending.
#include "suite/Playtape/Playtape.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Queues snapshot requests and answers them with drawn pictures or failures. SnapShot picks the
// answer, copies the key text and appends a PendingAnswer; AnswerThread takes out the earliest one
// due and Deliver calls the callback. They share one LibraryState, guarded by its mutex, whose
// condition variable announces new requests, releases, finished deliveries and the stop. Init must
// precede SnapShot, which otherwise returns 0; answers set for cameras can be set before it and
// outlast Uninit.
struct PendingAnswer {
    RVAPI::Callback* callback = nullptr;
    SnapShotRequest request;
    std::u16string key;  // the library's own copy of the key text
    PlaytapeAnswer answer;
    SteadyClock::time_point due;
    bool held = false;
};

struct LibraryState {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int32_t, PlaytapeAnswer> answers;
    std::deque<PendingAnswer> pending;
    std::thread thread;
    int32_t inits = 0;
    int32_t requests = 0;
    int32_t delivered = 0;
    bool stopping = false;
    bool delivering = false;  // the answer thread is inside a callback
};

LibraryState& State() {
    static LibraryState* state = new LibraryState;  // outlives every caller's static destructors
    return *state;
}

// The picture of one shape, drawn once and kept (only the answer thread uses it).
const std::vector<uint8_t>& PictureFor(const PlaytapeAnswer& a) {
    static std::vector<uint8_t> pixels;
    // The padding of -1 keeps the first request from matching before anything is drawn, unless it
    // asks for that padding itself.
    static int32_t width = 0, height = 0, bitCount = 0, padding = -1;
    if (a.width == width && a.height == height && a.bitCount == bitCount && a.rowPadding == padding)
        return pixels;
    const int bytesPerPixel = a.bitCount / 8;
    // A row of 64 pixels at 24 bits with a padding of 4 takes 64 x 3 + 4 = 196 bytes; the padding
    // bytes stay 0.
    const size_t stride = static_cast<size_t>(a.width) * bytesPerPixel + a.rowPadding;
    pixels.assign(stride * static_cast<size_t>(a.height), 0);
    for (int row = 0; row < a.height; ++row)
        for (int x = 0; x < a.width; ++x)
            PlaytapePixel(x, row, a.width, a.height,
                          &pixels[row * stride + static_cast<size_t>(x) * bytesPerPixel]);
    width = a.width;
    height = a.height;
    bitCount = a.bitCount;
    padding = a.rowPadding;
    return pixels;
}

void Deliver(PendingAnswer& item) {
    SnapShotRequest reply = item.request;
    // Points into the item's own copy, so the callback may use the key only until it returns.
    reply.key = item.key.data();
    reply.libraryStart = platform::NowLocal();
    reply.libraryFind = reply.libraryStart;
    reply.libraryCall = reply.libraryStart;
    reply.libraryEnd = platform::NowLocal();
    const PlaytapeAnswer& a = item.answer;
    for (int n = 0; n < a.answers; ++n) {
        if (a.kind == kPlaytapeFailure) {
            item.callback->OnFailed(L"no recording", &reply);
            continue;
        }
        const std::vector<uint8_t>& pixels = PictureFor(a);
        platform::imaging::BitmapInfoHeader header;
        header.width = a.width;
        header.height = a.height;
        header.bitCount = static_cast<uint16_t>(a.bitCount);
        header.sizeImage = static_cast<uint32_t>(pixels.size());
        item.callback->OnGetSnapShot(&header, pixels.data(), &reply);
    }
}

void AnswerThread() {
    LibraryState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    while (!s.stopping) {
        auto next = s.pending.end();
        // Held answers are skipped. The strict comparison lets the request queued first win when
        // two are due at the same time.
        for (auto it = s.pending.begin(); it != s.pending.end(); ++it)
            if (!it->held && (next == s.pending.end() || it->due < next->due)) next = it;
        if (next == s.pending.end()) {
            s.changed.wait(lock);
            continue;
        }
        if (SteadyClock::now() < next->due) {
            // A notification ends this wait early, and the new scan may then find a request that
            // is due sooner.
            s.changed.wait_until(lock, next->due);
            continue;
        }
        // Moved out before unlocking, because Uninit may clear the queue while the callback runs.
        PendingAnswer item = std::move(*next);
        s.pending.erase(next);
        s.delivering = true;
        // The callback runs unlocked, so it can call SnapShot without blocking on this mutex.
        lock.unlock();
        Deliver(item);
        lock.lock();
        s.delivering = false;
        // Counts requests served, after their callbacks returned: one with two answers adds 1.
        ++s.delivered;
        s.changed.notify_all();
    }
}

}  // namespace

PLAYTAPE_API int Init() {
    LibraryState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.inits++ == 0) {
        s.stopping = false;
        s.thread = std::thread(AnswerThread);
    }
    return 1;
}

PLAYTAPE_API int Uninit() {
    LibraryState& s = State();
    std::thread finished;
    {
        // A client that uninitialises is gone afterwards: no answer is delivered to anyone after this
        // returns, and one being delivered is finished first.
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.inits == 0) return 0;
        // Drops the pending answers of all clients, even if other Init calls are still open.
        s.pending.clear();
        // The answer thread itself does not wait here, since delivering stays true until its own
        // callback returns.
        if (s.thread.get_id() != std::this_thread::get_id())
            s.changed.wait(lock, [&] { return !s.delivering; });
        if (--s.inits > 0) return 1;
        s.stopping = true;
        // Taken out under the lock but joined after it is released: the answer thread needs the
        // mutex to see stopping and leave its loop.
        finished = std::move(s.thread);
    }
    s.changed.notify_all();
    if (finished.joinable()) finished.join();
    return 1;
}

PLAYTAPE_API int SnapShot(RVAPI::Callback* callback, SnapShotRequest request, int) {
    LibraryState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!callback || s.inits == 0) return 0;
    ++s.requests;
    auto found = s.answers.find(request.camera);
    // The camera's own answer comes first, then the one for any camera, then the default picture.
    if (found == s.answers.end()) found = s.answers.find(kPlaytapeAnyCamera);
    // A copy, so a later PlaytapeSetAnswer affects only requests made after it.
    const PlaytapeAnswer answer = found == s.answers.end() ? PlaytapeAnswer{} : found->second;
    // Accepted and counted, but never queued.
    if (answer.kind == kPlaytapeNone) return 1;
    PendingAnswer item;
    item.callback = callback;
    item.request = request;
    // A null key becomes an empty text, so the callback then gets a pointer to an empty string
    // instead of null.
    if (request.key)
        for (const char16_t* p = request.key; *p; ++p) item.key.push_back(*p);
    item.request.key = nullptr;
    item.answer = answer;
    // Any negative delay holds the answer, not just -1.
    item.held = answer.delayMs < 0;
    item.due = SteadyClock::now() + std::chrono::milliseconds(answer.delayMs > 0 ? answer.delayMs : 0);
    s.pending.push_back(std::move(item));
    s.changed.notify_all();
    return 1;
}

PLAYTAPE_API void PlaytapeSetAnswer(int32_t camera, const PlaytapeAnswer* answer) {
    LibraryState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (answer)
        s.answers[camera] = *answer;
    else
        s.answers.erase(camera);
}

PLAYTAPE_API void PlaytapeReleaseHeld() {
    LibraryState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Covers answers that are merely delayed as well: they too fall due now, in queue order.
        for (PendingAnswer& item : s.pending) {
            item.held = false;
            item.due = SteadyClock::now();
        }
    }
    s.changed.notify_all();
}

PLAYTAPE_API int32_t PlaytapeRequestCount() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().requests;
}

PLAYTAPE_API int32_t PlaytapeAnswerCount() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().delivered;
}

PLAYTAPE_API int32_t PlaytapeInitCount() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().inits;
}
