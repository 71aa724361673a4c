// JSON-lines records of the simulated recorder and the suite's stand-ins: one write per line on a file
// opened for appending, so lines of several processes never interleave.
#include "suite/recsim/records.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/base/sandbox.h"

namespace recsim {

std::string RecordsPath() { return platform::RuntimePath("recsim/records.jsonl"); }

void AppendRecord(const Json::Value& record) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    const std::string line = Json::writeString(builder, record) + "\n";
    const int fd = open(RecordsPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = write(fd, line.data(), line.size());
    close(fd);
}

std::vector<Json::Value> ReadRecords() {
    std::vector<Json::Value> records;
    std::ifstream in(RecordsPath());
    std::string line;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (std::getline(in, line)) {
        Json::Value value;
        if (reader->parse(line.data(), line.data() + line.size(), &value, nullptr) && value.isObject())
            records.push_back(std::move(value));
    }
    return records;
}

}  // namespace recsim
