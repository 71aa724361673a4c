// The video-analytics plug-in: records overlay texts and answers each command on its own thread.
#include "suite/ZnVideoAnalytics/ZnVideoAnalytics.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "suite/recsim/records.h"

namespace znva {
namespace {

// Answers overlay commands on a worker thread that each Plugin owns. ZIZOZ_Execute checks a
// command, records its text and queues its pointer; Answer() takes the pointers off in order and
// hands them to the callback. The plugins set holds the live handles, and pluginsMutex guards it,
// so ZIZOZ_Execute touches a plugin only while it is in the set. Where both locks are needed,
// pluginsMutex is taken first and the plugin's own mutex_ second.
class Plugin {
  public:
    explicit Plugin(ZN_CMD_CALLBACK* callback) : callback_(callback), thread_([this] { Answer(); }) {}
    ~Plugin() {
        Halt();
        thread_.join();
    }

    // Drops the answers still due; the one being given (if any) finishes.
    void Halt() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            due_.clear();
        }
        cv_.notify_all();
    }

    void Queue(ZN_CMD* cmd) {
        {
            std::lock_guard lock(mutex_);
            due_.push_back(cmd);
        }
        cv_.notify_all();
    }

  private:
    void Answer() {
        std::unique_lock lock(mutex_);
        while (true) {
            cv_.wait(lock, [this] { return stop_ || !due_.empty(); });
            if (stop_) return;
            ZN_CMD* cmd = due_.front();
            due_.pop_front();
            // Unlocked during the callback, so a slow answer does not block Queue() or Halt().
            lock.unlock();
            callback_->OnZnCmdCallback(cmd);
            lock.lock();
        }
    }

    ZN_CMD_CALLBACK* callback_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<ZN_CMD*> due_;
    bool stop_ = false;
    // Declared last: members are built in this order, and the thread uses the others as soon as it
    // starts.
    std::thread thread_;
};

std::mutex pluginsMutex;
std::set<Plugin*> plugins;

bool RefuseSwitch() {
    const char* value = std::getenv("LPR_ZNVA_REFUSE");
    return value && *value && std::strcmp(value, "0") != 0;
}

}  // namespace
}  // namespace znva

ZNVIDEOANALYTICS_API void* ZIZOZ_Init(ZN_CMD_CALLBACK* callback) {
    if (!callback) return nullptr;
    auto* plugin = new znva::Plugin(callback);
    std::lock_guard lock(znva::pluginsMutex);
    znva::plugins.insert(plugin);
    return plugin;
}

ZNVIDEOANALYTICS_API int ZIZOZ_Execute(void* handle, ZN_CMD* cmd) {
    if (!cmd || cmd->nCmdID != kZnCmdTextOverlay || cmd->nCmdCode != kZnCmdCodeTextOverlay || !cmd->pText)
        return 0;
    if (znva::RefuseSwitch()) return 0;
    // Copied now: the command is the caller's and is not read again.
    const int camera = cmd->nCamera;
    const std::string text(cmd->pText, strnlen(cmd->pText, kZnCmdTextBufferSize));
    // Held until the command is queued, so ZIZOZ_Uninit cannot delete the plugin between the
    // lookup and Queue().
    std::lock_guard lock(znva::pluginsMutex);
    auto* plugin = static_cast<znva::Plugin*>(handle);
    if (!znva::plugins.count(plugin)) return 0;
    Json::Value record;
    record["record"] = "overlay";
    record["camera"] = camera;
    record["text"] = text;
    recsim::AppendRecord(record);
    plugin->Queue(cmd);
    return 1;
}

ZNVIDEOANALYTICS_API int ZIZOZ_Uninit(void* handle) {
    auto* plugin = static_cast<znva::Plugin*>(handle);
    {
        std::lock_guard lock(znva::pluginsMutex);
        if (!znva::plugins.erase(plugin)) return 0;
        plugin->Halt();
    }
    // Deleted outside the lock, because the destructor's join waits for a running callback and
    // would hold up calls on other handles.
    delete plugin;
    return 1;
}
