// The simulated recorder's record of what the system did to it: one JSON object per line in
// RuntimePath("recsim/records.jsonl"), appended by recsim and by the suite's stand-in libraries and
// programs (output pins, overlay texts, CGI notices and results, central-server announcements), so
// that a test or a person can see every effect in order.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace recsim {

std::string RecordsPath();
// Appends one line (the object with "record" naming its kind); a line is written whole or not at all.
void AppendRecord(const Json::Value& record);
// Every record so far, oldest first; lines that do not parse are skipped.
std::vector<Json::Value> ReadRecords();

}  // namespace recsim
