// Row-chunk conversion on a process-wide pool: the calling thread and the pool's threads take chunks
// of rows in turn until the frame is done.
#include "readmill/recog/frame_convert.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "suite/VyrDDrawV2/VyrDDrawV2.h"

namespace readmill {
namespace {

// Rows converted by one thread at a time; smaller frames are converted by the caller alone.
constexpr int kChunkRows = 45;
constexpr unsigned kMaxThreads = 8;

class StripePool {
  public:
    static StripePool& Instance() {
        static StripePool pool;
        return pool;
    }

    unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }

    void Post(std::function<void()> job) {
        {
            std::lock_guard guard(lock_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    ~StripePool() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

  private:
    StripePool() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned helpers = std::min(kMaxThreads, cores) - 1;
        for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { Run(); });
    }

    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(lock_);
                wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Runs convert(firstRow, rows) over the frame's rows in chunks that the calling thread and the pool's
// threads take in turn, so a busy thread delays only the chunk it holds; true when every chunk
// succeeded.
bool InChunks(int height, const std::function<bool(int, int)>& convert) {
    StripePool& pool = StripePool::Instance();
    const int chunks = std::max(1, height / kChunkRows);
    if (chunks == 1 || pool.Threads() == 0) return convert(0, height);
    const int rowsEach = (height + chunks - 1) / chunks;
    struct Shared {
        std::atomic<int> next{0};
        std::atomic<bool> ok{true};
        std::mutex lock;
        std::condition_variable wake;
        int finished = 0;  // chunks converted, under lock
    };
    auto shared = std::make_shared<Shared>();
    auto work = [shared, chunks, rowsEach, height, &convert] {
        int mine = 0;
        for (int c; (c = shared->next.fetch_add(1)) < chunks; ++mine) {
            const int first = c * rowsEach;
            const int rows = std::min(rowsEach, height - first);
            if (rows > 0 && !convert(first, rows)) shared->ok = false;
        }
        return mine;
    };
    const int helpers = static_cast<int>(std::min<unsigned>(pool.Threads(), unsigned(chunks - 1)));
    for (int h = 0; h < helpers; ++h) {
        pool.Post([shared, work, chunks] {
            // A helper that starts after the frame is done finds no chunk and touches nothing else.
            const int done = shared->next.load() < chunks ? work() : 0;
            std::lock_guard guard(shared->lock);
            shared->finished += done;
            shared->wake.notify_one();
        });
    }
    const int mine = work();
    std::unique_lock lock(shared->lock);
    shared->finished += mine;
    shared->wake.wait(lock, [&] { return shared->finished >= chunks; });
    return shared->ok;
}

}  // namespace

bool ConvertFrameToBgr(IZN_Color* converter, const uint8_t* frame, uint8_t* bgr, int width, int height) {
    if (!converter || !frame || !bgr || width < 1 || height < 1) return false;
    const size_t w = static_cast<size_t>(width);
    return InChunks(height, [&](int first, int rows) {
        return converter->ToBgr24(frame + size_t(first) * w * 2, bgr + size_t(first) * w * 3, width, rows) !=
               0;
    });
}

bool ConvertBgrToFrame(IZN_Color* converter, const uint8_t* bgr, uint8_t* frame, int width, int height) {
    if (!converter || !frame || !bgr || width < 1 || height < 1) return false;
    const size_t w = static_cast<size_t>(width);
    return InChunks(height, [&](int first, int rows) {
        return converter->FromBgr24(bgr + size_t(first) * w * 3, frame + size_t(first) * w * 2, width,
                                    rows) != 0;
    });
}

}  // namespace readmill
