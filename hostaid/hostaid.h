// The host services library's public face: the cloud account of the hosting process, the folders and
// ports of the installation, the watchdog registrations, and named kernel objects whose names carry
// the account. Plain C functions (integers 1 done / 0 failed, 16-bit ports, newly allocated OLE
// strings that the caller frees with SysFreeString) and the exported class Hostaid::CFKSyncObject.
// No exception leaves the library; a string that cannot be allocated is returned as null.
#pragma once

#include <stdint.h>

#if defined(__GNUC__)
#define HOSTAID_API __attribute__((visibility("default")))
#else
#define HOSTAID_API
#endif

// Who may use a named object that a call creates: the library's default record shares it with every
// account of the installation (through the installation's group); a record with allUsers 0 keeps it
// to the creating account.
struct HOSTAID_SECURITY_ATTRIBUTES {
    uint32_t nLength;
    int32_t allUsers;
    int32_t bInheritHandle;
};

// A named object made by CreateMutex2 or CreateEvent2. The object lives in this library, so the
// handle is used and closed through the library's handle functions below.
typedef struct HostaidObject* HOSTAID_HANDLE;

// Results of WaitForHostaidObject.
enum : uint32_t {
    kHostaidWaitObject = 0,
    kHostaidWaitAbandoned = 0x80,
    kHostaidWaitTimeout = 0x102,
    kHostaidWaitFailed = 0xFFFFFFFFu,
};

// One host of an access-control client's list. The texts are OLE strings, null when empty.
struct HostRecord {
    int32_t id;
    char16_t* text1;
    char16_t* text2;
    int32_t number;
    char16_t* text4;
    char16_t* text5;
};

// A client's host list: `records` is allocated by the library (an array) and freed only by the
// matching delete function.
struct HostList {
    int32_t count;
    HostRecord* records;
};

namespace Hostaid {

// The name and security record of a named kernel object, with the account's decoration applied.
class HOSTAID_API CFKSyncObject {
  public:
    explicit CFKSyncObject(const wchar_t* name = nullptr, HOSTAID_SECURITY_ATTRIBUTES* attributes = nullptr);
    ~CFKSyncObject();
    CFKSyncObject(const CFKSyncObject& other);
    CFKSyncObject& operator=(const CFKSyncObject& other);

    // Never null: the caller's record or the library's default one.
    HOSTAID_SECURITY_ATTRIBUTES* attributes;
    // The decorated name (owned, array-allocated), or null when none was given.
    wchar_t* name;
};

}  // namespace Hostaid

extern "C" {

// ---- named objects ----
HOSTAID_API HOSTAID_HANDLE CreateMutex2(HOSTAID_SECURITY_ATTRIBUTES* attributes, int32_t initialOwner,
                                        const wchar_t* name);
HOSTAID_API HOSTAID_HANDLE CreateEvent2(HOSTAID_SECURITY_ATTRIBUTES* attributes, int32_t manualReset,
                                        int32_t initialState, const wchar_t* name);
// 1 when the object behind the handle existed already when the handle was made, else 0.
HOSTAID_API int32_t HostaidObjectExisted(HOSTAID_HANDLE handle);
HOSTAID_API uint32_t WaitForHostaidObject(HOSTAID_HANDLE handle, uint32_t timeoutMs);
HOSTAID_API int32_t ReleaseHostaidMutex(HOSTAID_HANDLE handle);
HOSTAID_API int32_t SetHostaidEvent(HOSTAID_HANDLE handle);
HOSTAID_API int32_t ResetHostaidEvent(HOSTAID_HANDLE handle);
HOSTAID_API int32_t CloseHostaidHandle(HOSTAID_HANDLE handle);

// ---- account ----
HOSTAID_API int32_t IsCloudMode();
HOSTAID_API int32_t GetCloudAccountId();
HOSTAID_API char16_t* GetCloudAccount();

// ---- folders ('/' paths; a folder ends with '/' unless empty or taken verbatim from a setting) ----
HOSTAID_API char16_t* GetBaseDirectory();
HOSTAID_API char16_t* GetFKDirectory(const wchar_t* account);
HOSTAID_API char16_t* GetFKDirectory2(const wchar_t* account);
HOSTAID_API char16_t* GetDatabaseDirectory(const wchar_t* account);
HOSTAID_API char16_t* GetImageDirectory();
HOSTAID_API char16_t* GetPhotoDirectory();
HOSTAID_API char16_t* GetMapDirectory();
HOSTAID_API char16_t* GetBackupDirectory();
HOSTAID_API char16_t* GetExportDirectory();
HOSTAID_API char16_t* GetErrorLogDirectory();

// ---- ports ----
HOSTAID_API uint16_t GetFKCtrlListenPort(int32_t accountId);
HOSTAID_API uint16_t GetDoorwardPort(int32_t accountId);
HOSTAID_API uint16_t GetVyrWebServerHttpPort(int32_t accountId);
HOSTAID_API uint16_t GetVyrWebServerHttpsPort(int32_t accountId);
HOSTAID_API uint16_t GetVyrFingerPort(int32_t accountId);

// ---- watchdog registrations ----
HOSTAID_API int32_t RegisterWatchDog(const wchar_t* group);
HOSTAID_API int32_t UnRegisterWatchDog(const wchar_t* group);
HOSTAID_API int32_t RegisterServiceWatchDog(const wchar_t* service, const wchar_t* argument,
                                            const wchar_t* group);
HOSTAID_API int32_t UnRegisterServiceWatchDog(const wchar_t* service, const wchar_t* group);

// ---- the access-control service ----
// Service mode: the system service "DoorwardService" (root's alone); user mode: a process of the
// user with a published window. Failures of the service functions go to the event log.
HOSTAID_API int32_t IsServiceMode();
HOSTAID_API int32_t IsDoorwardServiceRunning();
HOSTAID_API void StartDoorwardService(int32_t wait);
HOSTAID_API int32_t StopDoorwardService(int32_t wait);
// One event-log record of the source "DoorwardService": the message as a success, or as a failure
// with " (LastErrorCode <errno on entry>)"; cut at 80 characters. 1 when written.
HOSTAID_API int32_t SvcReportEvent(const wchar_t* message, int32_t success);
HOSTAID_API int32_t IsInstalled();
HOSTAID_API int32_t Install();
HOSTAID_API int32_t Uninstall();
HOSTAID_API int32_t Start(int32_t wait);
HOSTAID_API int32_t Stop(int32_t wait);
// The service's state (1 stopped .. 7 paused), 0 on failure.
HOSTAID_API int32_t Status();

// ---- host lists of the access-control clients and the web-server ports of their hosts ----
// Load: 1 when a file was read (the list's previous records are not freed); 0 for a null list, a file
// that cannot be opened (or is being saved), or a damaged file, which leaves the list as it was.
HOSTAID_API int32_t RADizevo_LoadHostData(HostList* list, int32_t* oldFormat);
// Save: 1 when the file was written; 0 for a null list, a file that cannot be created (or is being
// loaded or saved) or a failed write.
HOSTAID_API int32_t RADizevo_SaveHostData(HostList* list);
HOSTAID_API void RADizevo_DeleteHostData(HostList* list);
HOSTAID_API int32_t FKCenter_LoadHostData(HostList* list);
HOSTAID_API int32_t FKCenter_SaveHostData(HostList* list);
HOSTAID_API void FKCenter_DeleteHostData(HostList* list);
HOSTAID_API uint32_t RADizevo_GetVyrWebServerHttpPort();
HOSTAID_API uint32_t FKCenter_GetVyrWebServerHttpsPort();
HOSTAID_API uint16_t RADizevo_GetHostVyrWebServerHttpPort(int32_t hostId);
HOSTAID_API uint16_t RADizevo_GetHostVyrWebServerHttpsPort(int32_t hostId);
HOSTAID_API void RADizevo_SetHostVyrWebServerPort(int32_t hostId, int32_t httpPort, int32_t httpsPort);

// ---- the monthly event log ----
// Sets the log's program name and folder (the folder is used as given, so it ends with '/'); a null
// argument keeps the current one.
HOSTAID_API void SetAppNameAndDirectory(const wchar_t* appName, const wchar_t* folder);
// Appends the line of an event code (0..39) to "<folder><year>-<month>_<program>.txt"; 1 when written,
// 0 for an unknown code, a repeated device or host state, or a file that cannot be written.
HOSTAID_API int32_t WriteLog(int32_t code, int32_t deviceId, int32_t hostId, const wchar_t* text);

}  // extern "C"
