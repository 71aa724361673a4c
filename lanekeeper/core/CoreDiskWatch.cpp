// The disk watch: while the user picture backup is on, the free space of the file system that holds
// the backup folder is measured every 30 s, and 1 GB or less free (or a folder that cannot be
// measured) sets the warning text and asks the main window to show it.
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/text.h"

namespace lanekeeper {

namespace {

constexpr uint32_t kDiskCheckIntervalMs = 30000;
constexpr uint32_t kDiskPollStepMs = 100;
constexpr int kDiskWarnGB = 1;
constexpr uint32_t kMsgSystemNotice = kMsgActionNotify;  // 37889 (0, 0): show the disk warning

}  // namespace

void CVCoreProc::ThFunc2_DiskFuncProc() {
    while (m_hStopDiskWatch.Wait(kDiskPollStepMs).IsTimeout()) CheckDiskSpace();
    platform::DebugPrintf("\n <<<<<<< CVCoreProc [Exit] ThFunc2_DiskFuncProc() <<<<<<< \n");
}

void CVCoreProc::CheckDiskSpace() {
    if (!m_bDiskTableBuilt) {
        DriveTable();
        m_bDiskTableBuilt = true;
    }
    const uint32_t now = platform::ClockTick();
    const uint32_t interval = now - m_dwLastDiskCheckTick;
    if (interval <= kDiskCheckIntervalMs) return;

    int enabled = 0;
    std::wstring folder;
    {
        platform::ScopedLock<platform::CriticalSection> hold(m_csBKLog);
        enabled = m_Enable_UserBKImage;
        folder = m_BKImageFolder;
    }
    if (!enabled) return;

    std::wstring drive;
    float freeGB = 0;
    const int result = GetFreeDiskSpaceGB(folder, drive, freeGB);
    if (!result) freeGB = 0;
    platform::DebugPrintf(
        "\n GetDiskInfo Result =%d, Disk [%s] Free Size = %f GB  [Disk Enough = %d] [Interval Time = %d ms] "
        "\n",
        result, platform::ToUtf8(drive).c_str(), static_cast<double>(freeGB), freeGB > kDiskWarnGB ? 1 : 0,
        static_cast<int>(interval));
    m_dwLastDiskCheckTick = now;

    if (result && freeGB > kDiskWarnGB) return;
    // The file system is named by where it is mounted; one that could not be measured by the folder.
    const std::wstring disk = drive.empty() ? folder : drive;
    {
        platform::ScopedLock<platform::CriticalSection> hold(m_csDiskWarning);
        m_strDiskWarning =
            platform::FormatW(L"Free space of disk %ls is less than %d GB. Please check disk space.",
                              disk.c_str(), kDiskWarnGB);
    }
    PostToMainDlg(kMsgSystemNotice, 0, 0);
}

std::wstring CVCoreProc::GetDiskWarningText() {
    platform::ScopedLock<platform::CriticalSection> hold(m_csDiskWarning);
    return m_strDiskWarning;
}

}  // namespace lanekeeper
