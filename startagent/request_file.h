// The request file that the launch library and the start-up agent share: its name, sections, keys, lock
// and signals. Both sides are built against these names.
#pragma once

#include <cstdint>

namespace startagent {

inline constexpr char kAgentServiceName[] = "VyrStartupAgent";
inline constexpr char kRequestFileName[] = "VyrStartupAgent.ini";
inline constexpr char kMakerFolderName[] = "Sentrivon";
inline constexpr char kRequestLockName[] = "VyrMutex_StartupAgent_StartupIni";
inline constexpr char kUserEventName[] = "VyreEvent_StartupAgent_CreateProcess";
inline constexpr char kServiceEventName[] = "VyreEvent_SUAgent_CreateServiceProcess";
// How long a writer of the file and the agent wait for another's hold on the lock: any account of the
// installation's group may take it, so nobody waits for it without a limit. Root waits for it only
// briefly (see RequestLocks, request_store.h); root's writers wait for each other on root's own lock.
inline constexpr uint32_t kRequestLockWaitMs = 5000;
inline constexpr uint32_t kRootRequestLockWaitMs = 200;
inline constexpr char kRootRequestLockName[] = "VyrStartupAgent.ini.lock";

// One kind of entries: the section that counts them and the prefix of their sections.
struct RequestKind {
    const wchar_t* countSection;
    const wchar_t* entryPrefix;
    const char* eventName;
};
inline constexpr RequestKind kUserRequests{L"Startup", L"AP", kUserEventName};
inline constexpr RequestKind kServiceRequests{L"ServiceAPStartup", L"ServiceAP", kServiceEventName};

inline constexpr wchar_t kCountKey[] = L"Count";
inline constexpr wchar_t kExePathKey[] = L"ExePath";
inline constexpr wchar_t kCmdLineKey[] = L"CmdLine";

}  // namespace startagent
