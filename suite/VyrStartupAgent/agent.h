// The start-up agent service: takes the launch requests that the suite's programs append to the shared
// request file and starts them, user entries elevated in the active session and service entries as
// root without a display (a user entry too where no session process is there to take a token from).
// Nothing is dropped without an error line. Any account of the installation's group can write a
// request, so the agent starts only what the installation itself asks it for: the relaunch of one of
// its programs (Lanekeeper, Snapdesk, Vigilor, Centrex) with the arguments that program passes, from
// the installation folder itself, a file that nobody but root can change; a program's own path among
// its arguments must be that file's path itself, never a link or another name for it. It reads the
// request file through the request folder's descriptor, without following links and within a size
// bound, takes every entry out of it before it starts any (so an entry starts at most once), and
// drops (and logs) everything else.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kobj/kobj.h"
#include "startagent/request_store.h"

namespace startagent_service {

struct AgentSettings {
    // Programs are started only from below this folder.
    std::filesystem::path installFolder;
    // A request file longer than this is refused whole.
    size_t maxRequestBytes = startagent::kMaxRequestBytes;
    // Entries of one kind handled in one pass; a larger count is cut to it.
    int maxEntries = 256;
};

// The program that an entry may start: its resolved path, when it lies below the installation folder,
// is a regular executable file owned by root, and neither it nor any folder on its path is writable by
// others. Empty, with the reason in `why`, otherwise.
std::filesystem::path CheckProgram(const std::string& exePath, const std::filesystem::path& installFolder,
                                   std::string* why);

// True when `program` (a path that CheckProgram accepted) is one of the programs of the installation
// folder that relaunch themselves through the agent, and `arguments` are what that program passes for
// an entry of this kind (user or service); a word standing for the program's own path must be
// `program` itself. Otherwise false with the reason in `why`.
bool IsOwnRelaunch(const std::filesystem::path& program, const std::string& arguments, bool userKind,
                   const std::filesystem::path& installFolder, std::string* why);

class StartupAgent {
  public:
    explicit StartupAgent(AgentSettings settings);
    // Opens the lock and both signals (open to the installation's group). False when one is missing.
    bool Open();
    // Waits up to `timeoutMs` for a signal, then handles the request file whether signalled or not.
    void WaitAndHandle(uint32_t timeoutMs);
    // One pass: takes every entry out of the request file under the locks (RequestLocks: root's own, and
    // the group's unless a member holds it; the file is rewritten without them, both counts 0), then
    // starts those that may be started. When the file cannot be rewritten,
    // nothing is started and the entries wait for the next pass. Returns how many programs were started.
    int HandleRequests();

  private:
    struct Entry {
        std::wstring section;
        std::string exe, args;
        bool userKind;
    };
    // Reads the request file and takes its entries out (under the locks the caller holds).
    void TakeRequests(std::vector<Entry>* taken);
    // The entries of the file's bytes; false when the file (in the open request folder) could not be
    // rewritten without them.
    bool TakeEntries(int folder, const std::string& content, std::vector<Entry>* taken);
    // Starts an entry that passes the checks, else logs why not; true when it was started.
    bool StartChecked(const Entry& entry);
    // Starts one checked entry: a user entry elevated in the active session, or, where no session
    // process lends a token, as the agent itself; a service entry as the agent. A failure is logged.
    bool StartEntry(const std::filesystem::path& program, const std::string& args, bool userKind);
    bool WriteRequestFile(int folder, const std::string& bytes);

    AgentSettings settings_;
    platform::NamedMutex lock_;
    platform::NamedEvent userSignal_;
    platform::NamedEvent serviceSignal_;
};

}  // namespace startagent_service
