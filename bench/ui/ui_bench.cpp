// A stream of messages from one thread to a window whose loop runs on another: the window model's
// post, wake-up and dispatch (subject) against a bare queue under a mutex with a condition variable
// and a plain call per item (baseline). Each iteration hands over one message; the time includes the
// consumer working the stream off.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "bench/common/ratio.h"
#include "platform/ui/window.h"

namespace {

const bool kTarget = lprbench::DeclareTarget("ui_post", 3.0);

constexpr platform::ui::UINT kItem = platform::ui::WM_USER + 1;
constexpr platform::ui::UINT kEnd = platform::ui::WM_USER + 2;

void WindowPost(benchmark::State& state) {
    using namespace platform::ui;
    std::atomic<HWND> target{nullptr};
    std::atomic<int64_t> handled{0};
    std::thread consumer([&] {
        CWnd window;
        window.OnMessage(kItem, [&](WPARAM, LPARAM) {
            handled.fetch_add(1, std::memory_order_release);
            return 0;
        });
        window.OnMessage(kEnd, [](WPARAM, LPARAM) { return PostQuitMessage(0), 0; });
        window.CreateEx(WindowKind::Frame, L"bench", 0, {}, nullptr, 0);
        target = window.m_hWnd;
        RunMessageLoop();
    });
    while (!target.load()) std::this_thread::yield();
    int64_t sent = 0;
    for (auto _ : state) {
        PostMessage(target, kItem, static_cast<WPARAM>(sent));
        ++sent;
    }
    while (handled.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    PostMessage(target, kEnd);
    consumer.join();
}

void MutexQueue(benchmark::State& state) {
    struct Item {
        int message;
        uintptr_t value;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Item> queue;
    std::atomic<int64_t> handled{0};
    std::function<void(const Item&)> handler = [&](const Item&) {
        handled.fetch_add(1, std::memory_order_release);
    };
    std::thread consumer([&] {
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> lock(mutex);
                cv.wait(lock, [&] { return !queue.empty(); });
                item = queue.front();
                queue.pop_front();
            }
            if (item.message == 0) return;
            handler(item);
        }
    });
    int64_t sent = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            queue.push_back(Item{1, static_cast<uintptr_t>(sent)});
        }
        cv.notify_one();
        ++sent;
    }
    while (handled.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    {
        std::lock_guard<std::mutex> guard(mutex);
        queue.push_back(Item{0, 0});
    }
    cv.notify_one();
    consumer.join();
}

}  // namespace

BENCHMARK(WindowPost)->Name("ui_post/subject")->UseRealTime();
BENCHMARK(MutexQueue)->Name("ui_post/baseline")->UseRealTime();
