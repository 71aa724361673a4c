// The owner side of the control tests (see owner_fixture.h).
#include "suite/ZnServer/tests/owner_fixture.h"

#include <dlfcn.h>

#include <chrono>
#include <filesystem>

#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/com/host.h"
#include "platform/testing/wait_until.h"
#include "suite/ZnServer/zn_control_desc.h"
#include "suite/ZnServerDll/handover_wire.h"

namespace zntest {

namespace {

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    return platform::testing::WaitUntil(condition, timeoutMs);
}

int RunTool(const std::vector<std::string>& args) {
    platform::SpawnOptions options;
    options.commandLine = platform::JoinCommandLine(args);
    platform::ChildProcess child = platform::SpawnProcess(options);
    if (!child) return -1;
    // A tool that fails to start and one with no exit code after 60 seconds both give -1.
    return child.Wait(60000).value_or(-1);
}

// The control library as an installation holds it: its own folder with the settings file beside it.
std::string InstalledControl() {
    // The static initialiser runs once per process, so the library is copied on the first call and
    // later calls return the same path; controls installed by one process therefore share this
    // folder.
    static const std::string path = [] {
        const std::string folder = platform::RuntimePath("control");
        std::filesystem::create_directories(folder);
        const std::string target = folder + "/libZnServer.so";
        std::filesystem::copy_file(ZNSERVER_CONTROL, target,
                                   std::filesystem::copy_options::overwrite_existing);
        // Its neighbours, as they lie beside it in an installation.
        const std::filesystem::path built = std::filesystem::path(ZNSERVER_CONTROL).parent_path();
        for (const char* neighbour :
             {"libZnServerDll.so", "libplatform_ui.so", "libplatform_olestr.so", "libplatform_clock.so"}) {
            // With an error code the call does not throw when a link from an earlier run already
            // exists; the old link then stays in place.
            std::error_code ec;
            std::filesystem::create_symlink(built / neighbour, std::filesystem::path(folder) / neighbour, ec);
        }
        return target;
    }();
    return path;
}

}  // namespace

TlsFiles MakeTlsFiles(const std::string& folder) {
    const std::string dir = platform::RuntimePath(folder);
    TlsFiles files{dir + "/ZnServer.cer", dir + "/ZnServer.key", dir + "/ZnServer.pass"};
    // Only the certificate decides whether the tool runs, so a second call with the same folder
    // returns the key set made by the first.
    if (!std::filesystem::exists(files.certificate)) RunTool({ZNKEY_TOOL, dir});
    return files;
}

Daemon::Daemon() {
    const std::string settings = platform::RuntimePath("daemon/ZnServer.ini");
    std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
    // Free ports of the loopback address: one free on every address can be missing while the flood
    // tests' connections from many addresses hold ports.
    for (int id : {126, 127, 129, 130}) {
        platform::IniWriteString(settings, L"Service" + std::to_wstring(id), L"Address", L"127.0.0.1");
        // Port 0 stands in the settings only; the port really in use is read back from the state
        // file below.
        platform::IniWriteInt(settings, L"Service" + std::to_wstring(id), L"Port", 0);
    }
    platform::SpawnOptions options;
    options.commandLine = platform::JoinCommandLine({ZNSERVER_DAEMON, settings});
    process_ = platform::SpawnProcess(options);
    const std::string state = platform::RuntimePath(znserver::kServiceStateName);
    // A state file left by an earlier daemon holds another process id, so waiting for this child's
    // own id keeps a stale port from being read.
    WaitUntil([&] { return platform::IniReadInt(state, L"General", L"Pid", 0) == process_.Id(); }, 10000);
    port_ = static_cast<uint16_t>(platform::IniReadInt(state, L"Service126", L"Port", 0));
}

Daemon::~Daemon() {
    process_.Terminate();
    process_.Wait(10000);
}

std::string InstallControl(const TlsFiles& tls, const ControlSettings& settings) {
    const std::string module = InstalledControl();
    const std::filesystem::path ini = std::filesystem::path(module).parent_path() / "ZnServerCtl.ini";
    // Start from an empty file: MaxWaitingForLogOn is written only when above 0, so a 5 from an
    // earlier test would otherwise still apply to one that asks for the default.
    std::filesystem::remove(ini);
    platform::IniWriteString(ini, L"TLS", L"Certificate", platform::FromUtf8(tls.certificate).c_str());
    platform::IniWriteString(ini, L"TLS", L"PrivateKey", platform::FromUtf8(tls.key).c_str());
    // The override replaces the pass-phrase file alone; certificate and key still come from the
    // key set.
    const std::string pass = settings.passFileOverride.empty() ? tls.passFile : settings.passFileOverride;
    platform::IniWriteString(ini, L"TLS", L"PassPhraseFile", platform::FromUtf8(pass).c_str());
    platform::IniWriteInt(ini, L"Limits", L"HandshakeTimeoutMs", settings.handshakeTimeoutMs);
    platform::IniWriteInt(ini, L"Limits", L"SendQueueBytes", settings.sendQueueBytes);
    if (settings.maxWaitingForLogOn > 0)
        platform::IniWriteInt(ini, L"Limits", L"MaxWaitingForLogOn", settings.maxWaitingForLogOn);
    return module;
}

Owner::Owner(const TlsFiles& tls, const ControlSettings& settings) {
    const std::string module = InstallControl(tls, settings);
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready, module] { Loop(ready, module); });
    // Blocks until Loop has set window_ and server_, which makes both readable from the test's
    // thread and keeps the local promise alive while Loop refers to it.
    registered_ = started.get();
}

Owner::~Owner() {
    // The quit message has to be posted from the UI thread to end that thread's loop, hence the
    // posted call; the join then waits for Loop's teardown.
    platform::ui::PostCall(window_, [] { platform::ui::PostQuitMessage(0); });
    thread_.join();
}

void Owner::Loop(std::promise<bool>& ready, const std::string& module) {
    platform::ui::CreateParams p;
    p.caption = L"owner";
    window_ = platform::ui::CreateWindowModel(p);
    // Self-registration as the core does it: load, call DllRegisterServer, let go.
    if (void* handle = ::dlopen(module.c_str(), RTLD_NOW)) {
        using RegisterFn = platform::com::HRESULT (*)();
        if (auto fn = reinterpret_cast<RegisterFn>(::dlsym(handle, "DllRegisterServer"))) fn();
        ::dlclose(handle);
    }
    platform::com::ComHost host;
    // The wrapper lives on this thread's stack, so server_ and the references held by the handlers
    // are valid only while Loop runs.
    lanekeeper::remote::CZnServer server;
    lanekeeper::remote::CZnServer::Handlers handlers;
    handlers.connectionRequest = [this](int32_t id, bool& accept) {
        std::lock_guard lock(mutex_);
        // A refused connection is recorded too, so tests can count attempts; accept keeps the
        // caller's value unless refusal is on.
        events_.push_back({Event::Connection, id, {}});
        if (refuse_) accept = false;
        changed_.notify_all();
    };
    handlers.methodCall = [this, &server](const std::wstring& name, int32_t id) {
        std::function<void(lanekeeper::remote::CZnServer&, const std::wstring&, int32_t)> fn;
        {
            std::lock_guard lock(mutex_);
            events_.push_back({Event::Call, id, name});
            // The callback is copied under the lock and called outside it, so it may use Events(),
            // Count() or OnCall() without locking the mutex twice. The event is already recorded,
            // so a waiting test can see the call before the callback has finished.
            fn = onCall_;
        }
        if (fn) fn(server, name, id);
        changed_.notify_all();
    };
    handlers.close = [this, &server](int32_t id) {
        // The core closes a client it does not know once more inside the event; that must be a no-op.
        const bool again = server.CloseClient(id);
        // Both lists grow under one lock, so the nth result in closeInsideClose_ belongs to the
        // nth Close event.
        std::lock_guard lock(mutex_);
        events_.push_back({Event::Close, id, {}});
        closeInsideClose_.push_back(again);
        changed_.notify_all();
    };
    // Handlers go in before the service is registered, so that no early event is missed.
    server.SetHandlers(handlers);
    const bool ok = server.Create(host, zncontrol::kControlClsid, window_) && server.RegisterService(126);
    server_ = &server;
    ready.set_value(ok);
    platform::ui::RunMessageLoop();
    // Runs once the quit message ends the loop, on the thread that created everything: service
    // first, then the control, and last the window that is its parent.
    server.UnregisterService();
    server.Destroy();
    platform::ui::DestroyWindow(window_);
}

void Owner::Run(const std::function<void(lanekeeper::remote::CZnServer&)>& fn) {
    std::promise<void> done;
    // Capturing by reference works because Run does not return before the call has finished. Call
    // it from another thread than the UI thread, which would otherwise wait for a call only it can
    // run.
    platform::ui::PostCall(window_, [&] {
        fn(*server_);
        done.set_value();
    });
    done.get_future().wait();
}

void Owner::OnCall(std::function<void(lanekeeper::remote::CZnServer&, const std::wstring&, int32_t)> fn) {
    std::lock_guard lock(mutex_);
    // Takes effect from the next MethodCall; one already under way keeps the copy it took.
    onCall_ = std::move(fn);
}

void Owner::RefuseConnections(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
}

std::vector<Event> Owner::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

size_t Owner::Count(Event::Kind kind, int32_t client) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    // Client 0 matches every client: with calls from 3, 4 and 3, Count(Call) is 3 and Count(Call,
    // 3) is 2.
    for (const Event& e : events_)
        if (e.kind == kind && (client == 0 || e.client == client)) ++n;
    return n;
}

bool Owner::WaitCount(Event::Kind kind, size_t count, int32_t client, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    // Counts the whole record, not just new events, so after one call the next is awaited with
    // count 2, and a count already reached returns at once. The loop is repeated here because
    // Count() would lock the mutex already held. On timeout the result is false unless the count
    // is reached by then.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        for (const Event& e : events_)
            if (e.kind == kind && (client == 0 || e.client == client)) ++n;
        return n >= count;
    });
}

std::vector<bool> Owner::CloseInsideClose() const {
    std::lock_guard lock(mutex_);
    return closeInsideClose_;
}

}  // namespace zntest
