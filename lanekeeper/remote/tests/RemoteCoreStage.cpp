/*
 * Builds a core whose remote side works against an in-process control, links clients to it and
 * takes it down again. MakeCore has to run before Link, which uses the control and the side made
 * there. DropCore frees the core, which owns the side, so side_ must not be used afterwards.
 */
#include "lanekeeper/remote/tests/RemoteCoreStage.h"

#include <filesystem>

#include "lanekeeper/remote/RemoteClientRegistries.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"

namespace lanekeeper::remote {

void FakeControlCoreTest::MakeCore(const std::string& folder, bool loadLaneSettings) {
    exeDir_ = platform::RuntimePath(folder) + "/";
    std::filesystem::create_directories(exeDir_ + "LPR");
    SetExeDirectoryOverride(platform::FromUtf8(exeDir_));
    ResetImageDataPathForTesting();
    core_ = std::make_unique<CVCoreProc>();
    core_->InitLaneArrays();
    if (loadLaneSettings) core_->LoadAllLaneSetting();
    core_->m_bCoreStarted = 1;
    auto side = std::make_unique<RemoteClientSide>(platform::FromUtf8(exeDir_));
    side_ = side.get();
    core_->SetRemoteSide(std::move(side));
    fake_ = zncontrol::FakeControl::Create();
}

bool FakeControlCoreTest::Link(int client, int kind) {
    // The client's kind is recorded even when the connection is refused; only the return value
    // tells.
    const bool connected = fake_->InjectConnection(client);
    side_->m_GeneralZNClientList.SetClientType(client, kind);
    if (kind == kZnClientManager) side_->m_DispatchRemoteLogCtrl.SetLMConnectStatus(true, client);
    return connected;
}

void FakeControlCoreTest::DropCore() {
    core_.reset();
    SetExeDirectoryOverride(L"");
    ResetImageDataPathForTesting();
}

}  // namespace lanekeeper::remote
