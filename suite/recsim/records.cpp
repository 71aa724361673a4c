// JSON-lines records of the simulated recorder and the suite's stand-ins: one write per line on a file
// opened for appending, so lines of several processes never interleave. The file is its writer's own,
// opened by the folder's descriptor without following a link (processes of the root's owner write it;
// another account's file in its place is set aside, never appended to).
#include "suite/recsim/records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/base/openat_safe.h"
#include "platform/base/sandbox.h"

namespace recsim {

constexpr char kRecordsFolder[] = "recsim";
constexpr char kRecordsFile[] = "records.jsonl";

std::string RecordsPath() { return platform::RuntimePath(std::string(kRecordsFolder) + "/" + kRecordsFile); }

void AppendRecord(const Json::Value& record) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    const std::string line = Json::writeString(builder, record) + "\n";
    const int folder = platform::OpenRuntimeFolder(kRecordsFolder);
    if (folder < 0) return;
    platform::AppendToOwnFileAt(folder, kRecordsFile, line, 0600, RecordsPath());
    close(folder);
}

std::vector<Json::Value> ReadRecords() {
    std::vector<Json::Value> records;
    // The records of this account's own file only, never read through a link.
    const int folder = platform::OpenRuntimeFolder(kRecordsFolder);
    if (folder < 0) return records;
    const int fd = openat(folder, kRecordsFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    close(folder);
    struct stat st {};
    if (fd < 0) return records;
    FILE* in =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() ? fdopen(fd, "r") : nullptr;
    if (!in) {
        close(fd);
        return records;
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    char* text = nullptr;
    size_t capacity = 0;
    for (ssize_t n; (n = getline(&text, &capacity, in)) > 0;) {
        Json::Value value;
        if (reader->parse(text, text + n, &value, nullptr) && value.isObject())
            records.push_back(std::move(value));
    }
    free(text);
    fclose(in);
    return records;
}

}  // namespace recsim
