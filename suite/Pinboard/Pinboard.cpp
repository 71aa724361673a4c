// The IO-module library over the simulated recorder: card reads come as recorder events and go to
// the caller's callback from the link's thread.
#include "suite/Pinboard/Pinboard.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "suite/recsim/link.h"

namespace pinboard {
namespace {

// Turns recorder card events into callback calls. Pinboard_Init creates a Board, which sets its
// event handler before it opens and starts the link, and lists it in the shared set;
// Pinboard_Uninit deletes it, which stops the link.
class Board {
  public:
    explicit Board(ZN_CMD_CALLBACK* callback) : callback_(callback), link_(recsim::kRoleIoModule) {
        link_.SetEventHandler([this](uint32_t kind, const uint8_t* data, size_t size) {
            // The size must match exactly, as the copy below reads a whole CardReadData.
            if (kind != recsim::kEventCard || size != sizeof(CardReadData)) return;
            CardReadData card;
            std::memcpy(&card, data, sizeof(card));
            ZN_CMD cmd;
            cmd.nCmdID = kZnCmdOnStaCallback;
            cmd.dwStatus = kZnStaWeigandCardNo;
            cmd.pData = &card;
            callback_->OnZnCmdCallback(&cmd);
        });
        link_.Open();
        link_.Start(true);
    }
    ~Board() { link_.Stop(); }

  private:
    ZN_CMD_CALLBACK* callback_;
    recsim::Link link_;
};

std::mutex boardsMutex;
std::set<Board*> boards;

}  // namespace
}  // namespace pinboard

PINBOARD_API void* Pinboard_Init(ZN_CMD_CALLBACK* callback) {
    if (!callback) return nullptr;
    auto* board = new pinboard::Board(callback);
    std::lock_guard lock(pinboard::boardsMutex);
    pinboard::boards.insert(board);
    return board;
}

PINBOARD_API int Pinboard_Uninit(void* handle) {
    auto* board = static_cast<pinboard::Board*>(handle);
    {
        std::lock_guard lock(pinboard::boardsMutex);
        // Erasing both checks and claims the handle: of two calls with the same one, only one goes
        // on to delete.
        if (!pinboard::boards.erase(board)) return 0;
    }
    // Done after unlocking, so stopping this link does not block calls for other boards.
    delete board;
    return 1;
}
