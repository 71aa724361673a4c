// Snapdesk's settings: its own debug switches in "QPSP/Snapdesk.ini" below the executable's folder
// (read and written back whole each time a settings object is made, so missing keys appear with their
// defaults), and the two keys it shares with the lane core's settings files.
#pragma once

#include <cstdint>
#include <string>

namespace snapdesk {

class SnapdeskSettings {
  public:
    // Reads "QPSP/Snapdesk.ini" [General] and writes every key back.
    SnapdeskSettings();

    int32_t GetNotDelFAfTx() const { return m_nNotDelFAfTx; }
    int32_t GetDebSPFail() const { return m_nDebSPFail; }
    int32_t GetDebSPSuccess() const { return m_nDebSPSuccess; }
    int32_t GetDebSocketTimeout() const { return m_nDebSocketTimeout; }
    int32_t GetDumpErr() const { return m_nDumpErr; }
    const std::wstring& GetCheck() const { return m_strCheck; }
    const std::wstring& GetIniPath() const { return m_strIniPath; }

  private:
    std::wstring m_strExeDir;
    std::wstring m_strIniPath;
    std::wstring m_strCheck;
    int32_t m_nNotDelFAfTx = 0;
    int32_t m_nDebSPFail = 0;
    int32_t m_nDebSPSuccess = 0;
    int32_t m_nDebSocketTimeout = 0;
    int32_t m_nDumpErr = 0;
};

// Reads "DisableWatchDog" of [Genaral] in "LPR/Lanekeeper.ini" (writing it empty when missing): true
// when the watchdog is disabled, which only the exact text "yes" does.
bool LoadDisableWatchDog();

// Writes "OVRunning" of [General] in "LPR/LanekeeperCtrl.ini": "1" while Snapdesk runs, else "0".
void WriteOVRunning(bool running);

}  // namespace snapdesk
