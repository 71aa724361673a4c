// How long the recognition process waits on its OCR worker: one keep-alive answer, a restarted
// worker's first answer, a lane's open handshake and a frame hand-over. Every wait on the worker has
// one of these limits, so a dead or stopped worker never holds a host thread; tests shorten them so
// that fault schedules run in seconds.
#pragma once

#include <cstdint>

namespace readmill {

struct WorkerLimits {
    uint32_t keepAliveWaitMs = 2000;      // one answer; two missed in a row restart the worker
    uint32_t restartAnswerWaitMs = 5000;  // the restarted worker's first answer
    uint32_t handshakeTimeoutMs = 15000;  // a lane's open handshake
    uint32_t frameTakeTimeoutMs = 1000;   // the worker taking a handed-over frame (and the slot lock for it)
};

// The limits in force; lane clients take theirs when they are made.
WorkerLimits CurrentWorkerLimits();
// Replaces the limits for this process (WorkerLimits{} restores the defaults).
void SetWorkerLimitsForTesting(const WorkerLimits& limits);

}  // namespace readmill
