// The attacking side of the flood tests: threads that make connections (or whatever a flood holds: a
// stalled handshake, a guess waiting for its answer) as fast as the machine lets them, each keeping its
// newest few open, until the flood is stopped or its span has passed.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace platform::testing {

class FloodThreads {
  public:
    // Makes the flood's i-th connection (each thread takes every `threads`-th i, from its own index on)
    // and hands it over to be held; null when it could not be made. It ends when dropped.
    using Make = std::function<std::shared_ptr<void>(long i)>;

    FloodThreads(int threads, size_t keepEach, std::chrono::milliseconds span, Make make)
        : end_(std::chrono::steady_clock::now() + span) {
        for (int t = 0; t < threads; ++t) {
            threads_.emplace_back([this, threads, keepEach, make, t] {
                std::deque<std::shared_ptr<void>> held;
                for (long i = t; !stop_ && Going(); i += threads) {
                    std::shared_ptr<void> made = make(i);
                    if (!made) continue;
                    ++made_;
                    held.push_back(std::move(made));
                    if (held.size() > keepEach) held.pop_front();
                }
            });
        }
    }
    ~FloodThreads() { Stop(); }
    FloodThreads(const FloodThreads&) = delete;
    FloodThreads& operator=(const FloodThreads&) = delete;

    // Ends the flood: its threads stop and what they held is dropped.
    void Stop() {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }
    // What the flood has made so far.
    long Made() const { return made_; }
    // False once its span has passed: it makes no more.
    bool Going() const { return std::chrono::steady_clock::now() < end_; }
    // How long it goes on at most (nothing once its span has passed).
    std::chrono::milliseconds Left() const {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          end_ - std::chrono::steady_clock::now()));
    }

  private:
    const std::chrono::steady_clock::time_point end_;
    std::atomic<bool> stop_{false};
    std::atomic<long> made_{0};
    std::vector<std::thread> threads_;
};

}  // namespace platform::testing
