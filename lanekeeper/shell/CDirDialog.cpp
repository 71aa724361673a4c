// The folder chooser and its OK rules. The rules that came from drive letters (a floppy "a:\" or
// "b:\", a drive root whose ':' is the next-to-last character) are kept as text rules, so a folder
// name that looks like one is refused as before; the drive roots of this system, the file-system root
// and the root of every mounted file system, are refused as well, by the folder a path resolves to.
#include "lanekeeper/shell/CDirDialog.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cwctype>
#include <fstream>
#include <sstream>

#include "platform/base/text.h"
#include "platform/ui/platform_dialogs.h"

namespace lanekeeper {

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes in paths as three octal digits.
std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::isdigit(static_cast<unsigned char>(field[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 3]))) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool OnMount(const std::wstring& path, const std::wstring& point) {
    if (point == L"/") return !path.empty() && path[0] == L'/';
    return path.compare(0, point.size(), point) == 0 &&
           (path.size() == point.size() || path[point.size()] == L'/');
}

// The folder the path resolves to (links followed) is the one of `other`: the same device and inode.
bool SameFolder(const struct stat& folder, const std::wstring& other) {
    struct stat st {};
    return ::stat(platform::ToUtf8(other).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_dev == folder.st_dev && st.st_ino == folder.st_ino;
}

// The file-system root "/" or the folder a file system is mounted on, however the path names it
// ("/.", "/srv/..", a link to either): the folder it resolves to is compared, by device and inode,
// with the root and with the mount points of its device. A path that does not resolve is compared as
// text, with or without a trailing '/'.
bool IsMountRoot(std::wstring path, const std::vector<MountPoint>& mounts) {
    while (path.size() > 1 && path.back() == L'/') path.pop_back();
    if (path == L"/") return true;
    for (const MountPoint& m : mounts)
        if (m.path == path) return true;
    struct stat folder {};
    if (path.empty() || ::stat(platform::ToUtf8(path).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return false;
    if (SameFolder(folder, L"/")) return true;
    // Only mounts that may hold the folder are looked at, so a mount point out of reach (a network
    // share that does not answer) never holds the check up.
    for (const MountPoint& m : mounts)
        if ((m.device == 0 || m.device == folder.st_dev) && SameFolder(folder, m.path)) return true;
    return false;
}

// The device number of a "major:minor" field; 0 when it is not one.
uint64_t DeviceNumber(const std::string& field) {
    unsigned major = 0, minor = 0;
    char colon = 0;
    std::istringstream in(field);
    if (!(in >> major >> colon >> minor) || colon != ':') return 0;
    return makedev(major, minor);
}

}  // namespace

std::vector<MountPoint> ReadMountTable(const std::string& mountinfoPath) {
    std::vector<MountPoint> mounts;
    std::ifstream in(mountinfoPath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, field;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        while (fields >> field && field != "-") {
        }
        std::string type;
        if (field != "-" || !(fields >> type)) continue;
        mounts.push_back(
            {platform::FromUtf8(Unescape(point)), platform::FromUtf8(type), DeviceNumber(device)});
    }
    return mounts;
}

bool IsOnOpticalMount(const std::wstring& path, const std::vector<MountPoint>& mounts) {
    const MountPoint* best = nullptr;
    for (const MountPoint& m : mounts)  // a later mount on the same point hides the earlier one
        if (OnMount(path, m.path) && (!best || m.path.size() >= best->path.size())) best = &m;
    return best && (best->fsType == L"iso9660" || best->fsType == L"udf");
}

CDirDialog::CDirDialog(const std::wstring& initialFolder)
    : m_strInitDir(initialFolder.empty() ? m_strSelDir : initialFolder) {}

std::wstring CDirDialog::TrimFolder(std::wstring folder) {
    while (!folder.empty() && std::iswspace(folder.back())) folder.pop_back();
    if (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
    return folder;
}

bool CDirDialog::SelChanged(const std::wstring&, std::wstring& status) {
    status.clear();
    return true;
}

bool CDirDialog::OkEnabled(const std::wstring& path, const std::vector<MountPoint>& mounts,
                           std::wstring& status) {
    status.clear();
    if (path.size() <= 3 && !m_bAcceptShortPath) return false;
    if (!m_bAcceptCDROM && IsOnOpticalMount(path, mounts)) return false;
    if (!m_bAcceptNetwork && path.rfind(L"//", 0) == 0) return false;
    if (!m_bAcceptFloppy) {
        const std::wstring lower = platform::ToLower(path);
        if (lower.find(L"a:\\") != std::wstring::npos || lower.find(L"b:\\") != std::wstring::npos)
            return false;
    }
    const bool ok = SelChanged(path, status);
    const size_t colon = path.find(L':');
    if (colon != std::wstring::npos && colon + 2 == path.size()) return false;  // a drive root
    if (IsMountRoot(path, mounts)) return false;                                // this system's own
    return ok;
}

bool CDirDialog::DoBrowse(platform::ui::CWnd* parent) {
    if (!m_strInitDir.empty()) m_strInitDir = TrimFolder(m_strInitDir);
    platform::ui::FolderChooserOptions options;
    options.title = m_strWindowTitle;
    options.prompt = m_strTitle;
    options.statusLine = m_iStatus != 0;
    // The check may outlive this call (the chooser keeps it): it holds its own copy of the mounts.
    options.check = [this, mounts = ReadMountTable()](const std::wstring& path, std::wstring& status) {
        return OkEnabled(path, mounts, status);
    };
    std::wstring folder = m_strInitDir;
    if (!platform::ui::BrowseForFolder(parent ? parent->m_hWnd : nullptr, options, folder)) return false;
    if (folder.empty()) return false;  // the chosen item has no file-system path
    m_strSelDir = folder;
    return true;
}

}  // namespace lanekeeper
