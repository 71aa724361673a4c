// Copies of whole frames in parallel chunks. The engine copies each frame twice under its lock (into a
// pool buffer, and into the result); a few helper threads shared by the whole process copy chunks of a
// large frame beside the calling thread, which claims chunks from the same counter and copies too, so
// a copy never waits for a helper that has not woken up: at worst the caller copies everything alone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace Quillon::inline inferplate_impl {

class FrameCopier {
  public:
    // helpers: threads beside the caller; chunkBytes: what one claim copies; parallelFrom: copies
    // smaller than this are made by the caller alone. The helpers sleep until a copy needs them.
    FrameCopier(unsigned helpers, std::size_t chunkBytes, std::size_t parallelFrom);
    ~FrameCopier();  // the helpers must be idle: no copy may run any more
    FrameCopier(const FrameCopier&) = delete;
    FrameCopier& operator=(const FrameCopier&) = delete;

    // The process's copier, with the sizes chosen for frames (see the definition).
    static FrameCopier& Shared();

    // Copies bytes from source to target (the ranges must not overlap); returns when every byte is
    // there. Safe from any number of threads at once.
    void Copy(unsigned char* target, const unsigned char* source, std::size_t bytes);

    // Copies source into target, which ends up the same size as source. Bytes the target already
    // holds are overwritten in parallel; only a part it must grow by is copied by the caller alone,
    // since a vector cannot grow without filling its new bytes first.
    void Assign(std::vector<unsigned char>& target, const std::vector<unsigned char>& source);

    unsigned Helpers() const { return static_cast<unsigned>(helpers_.size()); }

  private:
    struct Job;
    static void CopyChunks(Job& job);
    void HelperLoop();

    const std::size_t chunkBytes_;
    const std::size_t parallelFrom_;
    std::mutex mutex_;
    std::condition_variable work_;      // helpers: a job was opened, or the copier ends
    std::condition_variable detached_;  // callers: a helper left a job
    std::vector<Job*> open_;            // jobs with chunks nobody has claimed yet (as far as known)
    bool stop_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace Quillon::inline inferplate_impl
