// The folder chooser of the configuration dialogs, on the window model's folder-chooser hook. For
// every folder the user selects it decides whether OK may be pressed: short paths, folders on an
// optical disc (a mount of iso9660 or udf), network paths ("//host/share") and floppy drives each
// have a switch, and a drive root, the file-system root and a mount's root never pass, however the
// path names them. SelChanged lets a derived chooser refuse more and
// give a status text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace lanekeeper {

// One mount of the mount table: where it is mounted, its file-system type and the device number its
// files show (0: not known).
struct MountPoint {
    std::wstring path;
    std::wstring fsType;
    uint64_t device = 0;
};
// The mounts of this process as /proc/self/mountinfo lists them (empty when it cannot be read).
std::vector<MountPoint> ReadMountTable(const std::string& mountinfoPath = "/proc/self/mountinfo");
// The path lies on a mount of an optical file system (the mount with the longest matching point).
bool IsOnOpticalMount(const std::wstring& path, const std::vector<MountPoint>& mounts);

class CDirDialog {
  public:
    explicit CDirDialog(const std::wstring& initialFolder = L"");
    virtual ~CDirDialog() = default;

    // Runs the chooser modally: true with m_strSelDir filled, false with it unchanged.
    virtual bool DoBrowse(platform::ui::CWnd* parent);
    // A derived chooser's own check of a selected folder, with the status line's text.
    virtual bool SelChanged(const std::wstring& path, std::wstring& status);

    // Whether OK is enabled for a selected folder; a function of the path and the folder it resolves
    // to, the switches below, the mount table and SelChanged.
    bool OkEnabled(const std::wstring& path, const std::vector<MountPoint>& mounts, std::wstring& status);
    // The initial folder as the chooser starts on it: trailing blanks and one trailing '/' go ("/"
    // stays).
    static std::wstring TrimFolder(std::wstring folder);

    int32_t m_iStatus = 0;  // not 0: the chooser shows a status line
    int32_t m_bAcceptShortPath = 1;
    int32_t m_bAcceptCDROM = 0;
    int32_t m_bAcceptNetwork = 1;
    int32_t m_bAcceptFloppy = 0;
    std::wstring m_strWindowTitle;
    std::wstring m_strTitle;  // the prompt above the folder tree
    std::wstring m_strSelDir;
    std::wstring m_strRootDir;  // not set by this program; it does not limit the tree
    std::wstring m_strInitDir;
};

}  // namespace lanekeeper
