// The process's frame copier: a job per copy, open to the helpers until its last chunk is claimed.
// Helpers join a job under the lock and leave it under the lock, so the caller, once it has taken the
// job off the open list, waits only for the chunks helpers are copying at that moment.
#include "inferplate/frame_copier.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quillon::inline inferplate_impl {

struct FrameCopier::Job {
    unsigned char* target;
    const unsigned char* source;
    std::size_t bytes;
    std::size_t chunkBytes;
    std::size_t chunks;
    std::atomic<std::size_t> next{0};
    unsigned joined = 0;  // helpers copying from this job; guarded by the copier's lock
};

FrameCopier::FrameCopier(unsigned helpers, std::size_t chunkBytes, std::size_t parallelFrom)
    : chunkBytes_(std::max<std::size_t>(chunkBytes, 1)), parallelFrom_(parallelFrom) {
    helpers_.reserve(helpers);
    try {
        for (unsigned i = 0; i < helpers; ++i) helpers_.emplace_back([this] { HelperLoop(); });
    } catch (...) {
        // Fewer helpers than asked (threads may be scarce): the callers copy the rest themselves.
    }
}

FrameCopier::~FrameCopier() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (auto& helper : helpers_) helper.join();
}

FrameCopier& FrameCopier::Shared() {
    // Measured on 8 shared cores with frames out of cache (a ring of frames): one thread copies a
    // 1920x1080 frame (6,220,800 bytes) in about 0.33 ms; with three helpers about 0.17 ms, and a fourth
    // helper gains under 10% while taking one more core from the lanes. 256 KiB chunks (24 per 1080p
    // frame) leave work for a helper that wakes late, and claiming one costs nothing beside its copy.
    // A 640x480 frame (921,600 bytes) is copied alone in about 0.035 ms, faster than the helpers wake,
    // hence parallel copies only from 1 MiB on.
    static FrameCopier copier(3, 256u * 1024u, 1024u * 1024u);
    return copier;
}

namespace {

// Copies one chunk of a frame with stores that bypass the caches where the processor has them: a
// plain copy first reads every target line into the cache, a third of its memory traffic, and a frame
// is larger than the caches anyway. Measured with 16 lanes of 1920x1080 on 8 cores, in four
// alternating pairs of runs: 683 -> 708 frames/s, the engine's lock held 0.58 -> 0.49 ms a frame to
// take it in.
void CopyChunkBytes(unsigned char* target, const unsigned char* source, std::size_t bytes) {
#if defined(__SSE2__)
    while (bytes > 0 && (reinterpret_cast<std::uintptr_t>(target) & 15u) != 0) {
        *target++ = *source++;
        --bytes;
    }
    for (; bytes >= 64; bytes -= 64, target += 64, source += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(target), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(target + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(target + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(target + 48), d);
    }
    // The streamed bytes are in memory before the chunk counts as copied.
    _mm_sfence();
#endif
    std::memcpy(target, source, bytes);
}

}  // namespace

void FrameCopier::CopyChunks(Job& job) {
    for (;;) {
        const std::size_t chunk = job.next.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= job.chunks) return;
        const std::size_t offset = chunk * job.chunkBytes;
        CopyChunkBytes(job.target + offset, job.source + offset,
                       std::min(job.chunkBytes, job.bytes - offset));
    }
}

void FrameCopier::HelperLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stop_ || !open_.empty(); });
        if (stop_) return;
        Job* job = open_.front();
        ++job->joined;
        lock.unlock();
        CopyChunks(*job);
        lock.lock();
        // Every chunk is claimed: no other helper needs to join it.
        const auto it = std::find(open_.begin(), open_.end(), job);
        if (it != open_.end()) open_.erase(it);
        if (--job->joined == 0) detached_.notify_all();
    }
}

void FrameCopier::Copy(unsigned char* target, const unsigned char* source, std::size_t bytes) {
    if (bytes == 0) return;
    if (bytes < parallelFrom_ || helpers_.empty()) {
        std::memcpy(target, source, bytes);
        return;
    }
    Job job;
    job.target = target;
    job.source = source;
    job.bytes = bytes;
    job.chunkBytes = chunkBytes_;
    job.chunks = (bytes + chunkBytes_ - 1) / chunkBytes_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.push_back(&job);
    }
    work_.notify_all();
    CopyChunks(job);
    std::unique_lock<std::mutex> lock(mutex_);
    const auto it = std::find(open_.begin(), open_.end(), &job);
    if (it != open_.end()) open_.erase(it);
    // Off the list, the job gains no helper; those inside finish the chunk they claimed and leave.
    detached_.wait(lock, [&job] { return job.joined == 0; });
}

void FrameCopier::Assign(std::vector<unsigned char>& target, const std::vector<unsigned char>& source) {
    const std::size_t held = std::min(target.size(), source.size());
    if (target.size() > source.size())
        target.resize(source.size());
    else if (target.size() < source.size())
        target.insert(target.end(), source.begin() + static_cast<std::ptrdiff_t>(held), source.end());
    Copy(target.data(), source.data(), held);
}

}  // namespace Quillon::inline inferplate_impl
