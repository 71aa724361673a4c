// The limits of the waits on the OCR worker, replaceable for tests.
#include "readmill/recog/lane/worker_limits.h"

#include <mutex>

namespace readmill {
namespace {

std::mutex g_lock;
WorkerLimits g_limits;

}  // namespace

WorkerLimits CurrentWorkerLimits() {
    std::lock_guard guard(g_lock);
    return g_limits;
}

void SetWorkerLimitsForTesting(const WorkerLimits& limits) {
    std::lock_guard guard(g_lock);
    g_limits = limits;
}

}  // namespace readmill
