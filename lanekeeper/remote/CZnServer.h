// The core's wrapper of the remote-server control: it places the control by class id as a child
// control of the main dialog (id 1047), forwards each operation to the control's dispatch id, and
// hands the control's three events (ConnectionRequest, MethodCall, Close) to the handlers the owner
// sets, on the dialog's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/events.h"
#include "platform/com/host.h"
#include "platform/ui/types.h"

namespace lanekeeper::remote {

class CZnServer {
  public:
    static constexpr uint32_t kControlId = 1047;

    struct Handlers {
        // The accept flag comes set by the control; clearing it refuses the client.
        std::function<void(int32_t clientId, bool& accept)> connectionRequest;
        std::function<void(const std::wstring& eventName, int32_t clientId)> methodCall;
        std::function<void(int32_t clientId)> close;
    };

    CZnServer();
    ~CZnServer();
    CZnServer(const CZnServer&) = delete;
    CZnServer& operator=(const CZnServer&) = delete;

    // Creates the control by its registered class as a visible child of `parent` with an empty
    // rectangle; false when the class cannot be created.
    bool Create(platform::com::ComHost& host, const platform::com::CLSID& clsid, platform::ui::HWND parent,
                uint32_t id = kControlId);
    // Uses a control made elsewhere (a stand-in of the tests); the wrapper holds a reference.
    bool Attach(platform::com::IDispatch* control);
    // Lets go of the control (its window, its events).
    void Destroy();
    bool IsCreated() const { return control_ != nullptr; }

    void SetHandlers(Handlers handlers);

    bool RegisterService(int16_t serviceId);
    bool UnregisterService();
    bool SendEvent(const std::wstring& eventName, int32_t clientId);
    bool BroadcastEvent(const std::wstring& eventName);
    bool CloseClient(int32_t clientId);
    int32_t GetFieldInt(const std::wstring& field);
    double GetFieldDate(const std::wstring& field);
    std::wstring GetFieldString(const std::wstring& field);
    bool SetFieldInt(const std::wstring& field, int32_t value);
    bool SetFieldDate(const std::wstring& field, double value);
    bool SetFieldString(const std::wstring& field, const std::wstring& value);
    std::wstring GetLocalAddress(int32_t clientId);
    int32_t GetLocalPort(int32_t clientId);
    std::wstring GetRemoteAddress(int32_t clientId);
    int32_t GetRemotePort(int32_t clientId);

  private:
    // One call by id; the arguments' strings are freed here. False when it failed or no control exists.
    bool Call(platform::com::DISPID id, std::vector<platform::com::VARIANT> args,
              platform::com::Variant& result);
    bool CallBool(platform::com::DISPID id, std::vector<platform::com::VARIANT> args);
    int32_t CallInt(platform::com::DISPID id, std::vector<platform::com::VARIANT> args);
    std::wstring CallText(platform::com::DISPID id, std::vector<platform::com::VARIANT> args);
    void Connect();

    platform::com::ControlSite site_;
    platform::com::ComPtr<platform::com::IDispatch> attached_;
    platform::com::IDispatch* control_ = nullptr;
    platform::com::ComPtr<platform::com::EventSink> sink_;
    std::shared_ptr<Handlers> handlers_;
};

}  // namespace lanekeeper::remote
