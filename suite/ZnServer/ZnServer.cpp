// The remote-server control (libZnServer.so): an in-process control whose clients arrive through
// hand-over service 126 and speak TLS to it. Methods by dispatch id stage and read fields and send
// named events; the events ConnectionRequest, MethodCall and Close reach the host's sink on the
// thread of the control's window. The network runs on a thread of its own (zn_network.h), so no
// method waits on it. Settings (certificate, key, pass-phrase file, limits) come from
// "ZnServerCtl.ini" beside the library.
#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/text.h"
#include "platform/com/control.h"
#include "platform/com/events.h"
#include "platform/com/olestr.h"
#include "platform/ipc/tls.h"
#include "platform/proc/proc.h"
#include "platform/ui/window.h"
#include "suite/ZnServer/zn_control_desc.h"
#include "suite/ZnServer/zn_network.h"
#include "suite/ZnServerDll/ZnServerDll.h"

using namespace platform::com;

namespace zncontrol {
namespace {

constexpr wchar_t kSettingsName[] = L"ZnServerCtl.ini";

std::filesystem::path SettingsPath() { return ControlModule::ModulePath().parent_path() / kSettingsName; }

// A path of the settings file, relative ones below the file's own folder.
std::string SettingPath(const std::filesystem::path& settings, const wchar_t* key) {
    const std::wstring value = platform::IniReadString(settings, L"TLS", key, L"");
    if (value.empty()) return {};
    std::filesystem::path p(platform::ToUtf8(value));
    if (p.is_relative()) p = settings.parent_path() / p;
    return p.string();
}

// The pass phrase is the first line of its file; it is never logged.
std::string ReadPassPhrase(const std::string& path) {
    if (path.empty()) return {};
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// What the UI thread knows of a client.
struct Client {
    bool accepted = false;
    bool closing = false;  // CloseClient asked; Close follows from the network
    Endpoints ends;
};

// The control's state shared with posted work: posted calls hold it weakly, so none outlives it.
struct Core {
    EventSource events;
    std::unique_ptr<Network> network;  // while the service is registered
    std::atomic<int32_t> nextId{1};    // client ids, never reused in the control's life
    std::map<int32_t, Client> clients;
    mutable std::mutex clientsMutex;  // clients are written on the UI thread, addresses read anywhere
    znwire::Message staged;
    const znwire::Message* current = nullptr;  // the fields of the MethodCall being raised
    int32_t inClose = 0;                       // the client whose Close is being raised
    // What the network reported, waiting for the window's thread. Only a message without code goes
    // through the window's queue, so nothing of this library stays queued there once it is unloaded.
    std::mutex pendingMutex;
    std::deque<std::function<void(Core&)>> pending;
};

const platform::ui::UINT kDrainMessage = platform::ui::RegisterWindowMessage(L"ZnServerCtl_NetworkReport");

// The control's hidden window: the hand-over service announces connections to it, and the network's
// reports are raised as events when it handles the drain message.
class AcceptWindow : public platform::ui::CWnd {
  public:
    AcceptWindow(std::function<void(uintptr_t)> onAccept, std::function<void()> onDrain) {
        const auto message = platform::ui::RegisterWindowMessage(platform::FromUtf8(kZnServerAcceptMessage));
        OnMessage(message, [fn = std::move(onAccept)](platform::ui::WPARAM w, platform::ui::LPARAM) {
            fn(static_cast<uintptr_t>(w));
            return platform::ui::LRESULT{0};
        });
        OnMessage(kDrainMessage, [fn = std::move(onDrain)](platform::ui::WPARAM, platform::ui::LPARAM) {
            fn();
            return platform::ui::LRESULT{0};
        });
    }
};

class ZnServerControl : public OleControl, public IEventSource {
  public:
    ZnServerControl() : OleControl(DispatchInterface()), core_(std::make_shared<Core>()) {
        dispatch_.On(kRegisterService,
                     [this](CallArgs& a, VARIANT& r) { r = MakeBool(RegisterService(a.Short(0))); });
        dispatch_.On(kUnregisterService,
                     [this](CallArgs&, VARIANT& r) { r = MakeBool(UnregisterService()); });
        dispatch_.On(kSendEvent,
                     [this](CallArgs& a, VARIANT& r) { r = MakeBool(Send(a.Str(0), a.Long(1), false)); });
        dispatch_.On(kBroadcastEvent,
                     [this](CallArgs& a, VARIANT& r) { r = MakeBool(Send(a.Str(0), 0, true)); });
        dispatch_.On(kCloseClient, [this](CallArgs& a, VARIANT& r) { r = MakeBool(CloseClient(a.Long(0))); });
        AddFieldMethods(
            dispatch_, [core = core_.get()] { return core->current; },
            [core = core_.get()](znwire::Field f) { core->staged.Set(std::move(f)); });
        dispatch_.On(kGetLocalAddress, [this](CallArgs& a, VARIANT& r) {
            r = MakeBstr(platform::FromUtf8(Ends(a.Long(0)).localAddress));
        });
        dispatch_.On(kGetLocalPort,
                     [this](CallArgs& a, VARIANT& r) { r = MakeI4(Ends(a.Long(0)).localPort); });
        dispatch_.On(kGetRemoteAddress, [this](CallArgs& a, VARIANT& r) {
            r = MakeBstr(platform::FromUtf8(Ends(a.Long(0)).remoteAddress));
        });
        dispatch_.On(kGetRemotePort,
                     [this](CallArgs& a, VARIANT& r) { r = MakeI4(Ends(a.Long(0)).remotePort); });
    }
    ~ZnServerControl() override { Shutdown(); }

    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (out && iid == IID_IEventSource) {
            *out = static_cast<IEventSource*>(this);
            AddRef();
            return S_OK;
        }
        return OleControl::QueryInterface(iid, out);
    }
    uint32_t AddRef() override { return OleControl::AddRef(); }
    uint32_t Release() override { return OleControl::Release(); }
    HRESULT Advise(IDispatch* sink) override {
        core_->events.Set(sink);
        return S_OK;
    }
    HRESULT Unadvise() override {
        core_->events.Clear();
        return S_OK;
    }

  protected:
    int OnCreate() override {
        platform::ui::CreateParams p;
        p.parent = Window();
        p.object = &acceptWindow_;
        acceptHwnd_ = platform::ui::CreateWindowModel(p);
        return acceptHwnd_ ? 0 : -1;
    }
    void OnDestroy() override { Shutdown(); }

  private:
    void Shutdown() {
        if (registered_) {
            ::UnregisterService(static_cast<uint8_t>(kControlService));
            registered_ = false;
        }
        core_->network.reset();
        std::lock_guard lock(core_->clientsMutex);
        core_->clients.clear();
    }

    bool RegisterService(int16_t serviceId) {
        if (registered_) return serviceId == static_cast<int16_t>(kControlService);
        if (serviceId != static_cast<int16_t>(kControlService) || !acceptHwnd_) return false;
        const std::filesystem::path settings = SettingsPath();
        platform::TlsServerSettings tls;
        tls.certificate = SettingPath(settings, L"Certificate");
        tls.privateKey = SettingPath(settings, L"PrivateKey");
        if (tls.privateKey.empty()) tls.privateKey = tls.certificate;
        tls.passPhrase = ReadPassPhrase(SettingPath(settings, L"PassPhraseFile"));
        tls.ticketsOff = platform::IniReadInt(settings, L"TLS", L"TicketsOff", 0) != 0;
        std::string error;
        platform::TlsContext context = platform::TlsContext::Server(tls, &error);
        std::fill(tls.passPhrase.begin(), tls.passPhrase.end(), '\0');
        if (!context.IsValid()) {
            // Names the files (never the phrase), so that a key gone or unreadable says which.
            const auto named = [](const std::string& path) -> std::string {
                return path.empty() ? "(none named)" : path;
            };
            platform::ErrorPrintf("[ZnServer] TLS is not ready (%s: certificate %s, key %s): %s",
                                  settings.string().c_str(), named(tls.certificate).c_str(),
                                  named(tls.privateKey).c_str(), error.c_str());
            return false;
        }
        NetworkLimits limits;
        limits.handshakeTimeoutMs = platform::IniReadInt(settings, L"Limits", L"HandshakeTimeoutMs", 10000);
        limits.maxFrameBytes = static_cast<uint32_t>(platform::IniReadInt(
            settings, L"Limits", L"MaxFrameBytes", static_cast<int>(znwire::kMaxFrameBytes)));
        limits.sendQueueBytes = static_cast<size_t>(
            platform::IniReadInt(settings, L"Limits", L"SendQueueBytes", 16 * 1024 * 1024));
        limits.logOnFrameBytes = static_cast<uint32_t>(platform::IniReadInt(
            settings, L"Limits", L"LogOnFrameBytes", static_cast<int>(limits.logOnFrameBytes)));
        // The connections without a log-on, the sockets waiting to be adopted and the log-ons waiting for
        // their answer are descriptors of the host: each place holds at most an eighth of its descriptor
        // limit (the limit in force; nothing more is asked for here).
        const size_t budget =
            static_cast<size_t>(std::max<uint64_t>(128, platform::RaiseOpenFileLimit(0) / 8));
        limits.maxUntrusted = std::min(
            budget,
            static_cast<size_t>(std::max(1, platform::IniReadInt(settings, L"Limits", L"MaxWaitingForLogOn",
                                                                 static_cast<int>(limits.maxUntrusted)))));
        limits.maxAwaitingAnswer = std::min(budget, limits.maxAwaitingAnswer);
        core_->network = std::make_unique<Network>(std::move(context), limits, Callbacks(), core_->nextId);
        if (::RegisterService(static_cast<uint8_t>(kControlService),
                              reinterpret_cast<uintptr_t>(acceptHwnd_)) == 0) {
            core_->network.reset();
            return false;
        }
        registered_ = true;
        return true;
    }

    bool UnregisterService() {
        if (!registered_) return false;
        ::UnregisterService(static_cast<uint8_t>(kControlService));
        registered_ = false;
        // The connections end now; every accepted client gets its Close, posted as ever.
        core_->network.reset();
        std::vector<int32_t> open;
        {
            std::lock_guard lock(core_->clientsMutex);
            for (auto it = core_->clients.begin(); it != core_->clients.end();) {
                if (!it->second.accepted) {
                    it = core_->clients.erase(it);
                    continue;
                }
                it->second.closing = true;
                open.push_back(it->first);
                ++it;
            }
        }
        {
            std::lock_guard lock(core_->pendingMutex);
            for (int32_t id : open) core_->pending.push_back([id](Core& c) { Closed(c, id); });
        }
        if (!open.empty()) platform::ui::PostMessage(acceptHwnd_, kDrainMessage);
        return true;
    }

    // Network callbacks: each report is queued for the window's thread, which raises the events.
    NetworkCallbacks Callbacks() {
        Core* core = core_.get();  // the network is stopped before the core goes
        const platform::ui::HWND hwnd = acceptHwnd_;
        auto report = [core, hwnd](std::function<void(Core&)> fn) {
            {
                std::lock_guard lock(core->pendingMutex);
                core->pending.push_back(std::move(fn));
            }
            platform::ui::PostMessage(hwnd, kDrainMessage);
        };
        NetworkCallbacks cb;
        cb.connected = [report](int32_t id, const Endpoints& ends) {
            report([id, ends](Core& c) { Connected(c, id, ends); });
        };
        cb.message = [report](int32_t id, znwire::Message message) {
            auto shared = std::make_shared<znwire::Message>(std::move(message));
            report([id, shared](Core& c) { Called(c, id, *shared); });
        };
        cb.closed = [report](int32_t id) { report([id](Core& c) { Closed(c, id); }); };
        // The hand-over hands the connections of an address that logged on lately over first, as many
        // as a client holds.
        cb.logOnVerdict = [](const std::string& address, bool right) {
            ZnServerDll_PreferAddress(static_cast<uint8_t>(kControlService), address.c_str(), right ? 1 : 0);
        };
        return cb;
    }

    void Drain() {
        // Keep the core alive even if an event handler destroys the control.
        std::shared_ptr<Core> core = core_;
        for (;;) {
            std::function<void(Core&)> next;
            {
                std::lock_guard lock(core->pendingMutex);
                if (core->pending.empty()) return;
                next = std::move(core->pending.front());
                core->pending.pop_front();
            }
            next(*core);
        }
    }

    static void Connected(Core& core, int32_t id, const Endpoints& ends) {
        if (!core.network) return;
        {
            std::lock_guard lock(core.clientsMutex);
            core.clients[id].ends = ends;
        }
        VARIANT accept = MakeBool(true);
        core.events.Fire(kConnectionRequest, {MakeI4(id), MakeByRef(&accept)});
        const bool accepted = accept.vt == VT_BOOL && accept.boolVal != VARIANT_FALSE;
        if (!core.network) return;  // the service went during the event
        {
            std::lock_guard lock(core.clientsMutex);
            if (accepted)
                core.clients[id].accepted = true;
            else
                core.clients.erase(id);
        }
        core.network->Accept(id, accepted);
    }

    static void Called(Core& core, int32_t id, const znwire::Message& message) {
        {
            std::lock_guard lock(core.clientsMutex);
            auto it = core.clients.find(id);
            if (it == core.clients.end() || !it->second.accepted || it->second.closing) return;
        }
        std::wstring name = platform::FromUtf8(message.name);
        const znwire::Message* outer = core.current;
        core.current = &message;
        core.events.Fire(kMethodCall, {MakeBstr(name), MakeI4(id)});
        core.current = outer;
    }

    static void Closed(Core& core, int32_t id) {
        {
            std::lock_guard lock(core.clientsMutex);
            auto it = core.clients.find(id);
            if (it == core.clients.end() || !it->second.accepted) return;
            core.clients.erase(it);
        }
        const int32_t outer = core.inClose;
        core.inClose = id;
        core.events.Fire(kClose, {MakeI4(id)});
        core.inClose = outer;
    }

    bool CloseClient(int32_t id) {
        bool closing = false;
        {
            std::lock_guard lock(core_->clientsMutex);
            auto it = core_->clients.find(id);
            if (it != core_->clients.end()) {
                if (!it->second.accepted || it->second.closing) return false;
                it->second.closing = closing = true;
            } else if (id == core_->inClose) {
                return false;
            }
        }
        // A client gone already, closed after its Close was raised, is told to the network as well: a
        // refused client that hung up on its answer before this end still counts against its address.
        if (core_->network) core_->network->Close(id);
        return closing;
    }

    bool Send(const char16_t* name, int32_t id, bool broadcast) {
        znwire::Message message = std::move(core_->staged);
        core_->staged = {};
        message.name = ToWireText(name);
        if (!core_->network) return false;
        if (!broadcast) {
            std::lock_guard lock(core_->clientsMutex);
            auto it = core_->clients.find(id);
            if (it == core_->clients.end() || !it->second.accepted || it->second.closing) return false;
        }
        std::string frame = znwire::Encode(message);
        if (frame.empty()) {
            platform::DebugPrintf("[ZnServer] event too large for one frame; not sent");
            return false;
        }
        if (broadcast)
            core_->network->Broadcast(std::move(frame));
        else
            core_->network->Send(id, std::move(frame));
        return true;
    }

    Endpoints Ends(int32_t id) const {
        std::lock_guard lock(core_->clientsMutex);
        auto it = core_->clients.find(id);
        return it == core_->clients.end() ? Endpoints{} : it->second.ends;
    }

    std::shared_ptr<Core> core_;
    AcceptWindow acceptWindow_{[this](uintptr_t wParam) { Adopt(wParam); }, [this] { Drain(); }};
    platform::ui::HWND acceptHwnd_ = nullptr;
    bool registered_ = false;

    void Adopt(uintptr_t wParam) {
        platform::UniqueFd socket(TakeHandedSocket(static_cast<uint8_t>(kControlService), wParam));
        if (!socket) return;
        if (!core_->network || !registered_) {
            platform::ShutdownAndClose(socket);
            return;
        }
        core_->network->Adopt(std::move(socket));
    }
};

class ZnServerModule : public ControlModule {};
ZnServerModule theModule;
ObjectFactoryOf<ZnServerControl> theFactory(ClassRegistration{
    kControlClsid, kProgId, L"ZnServer Control", L"Apartment", 0x20051, 1, Library().libid, L"1.0"});

}  // namespace
}  // namespace zncontrol

#define ZNSERVER_EXPORT extern "C" __attribute__((visibility("default")))

ZNSERVER_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    return ServerGetClassObject(clsid, iid, out);
}
ZNSERVER_EXPORT HRESULT DllCanUnloadNow() { return ServerCanUnloadNow(); }
ZNSERVER_EXPORT HRESULT DllRegisterServer() { return ServerRegister(zncontrol::Library()); }
ZNSERVER_EXPORT HRESULT DllUnregisterServer() { return ServerUnregister(zncontrol::Library()); }
