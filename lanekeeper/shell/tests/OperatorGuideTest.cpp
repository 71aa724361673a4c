// The operator's guide (docs/operator-guide.md) against the program's own tables: every key of its
// settings tables is read or written back by the program from the file its heading names, with the
// default the table gives; every recognition parameter is in the library's catalogue with that
// default; every remote command is handled for exactly the clients the table names and reads the
// fields the table lists; and every command the program handles is named in the guide. Planted rows
// show that each check fails.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/export/LaneExportProvider.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/ini.h"
#include "platform/base/text.h"
#include "platform/com/dispatch.h"
#include "readmill/params/param_catalogue.h"
#include "suite/ZnServer/zn_control_desc.h"

namespace lanekeeper::testing {
namespace {

namespace fs = std::filesystem;
using namespace platform::com;

// A markdown table with the heading above it.
struct Table {
    std::string heading;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::string rest = Trim(line);
    if (rest.size() >= 2 && rest.front() == '|' && rest.back() == '|') rest = rest.substr(1, rest.size() - 2);
    std::istringstream in(rest);
    for (std::string cell; std::getline(in, cell, '|');) cells.push_back(Trim(cell));
    return cells;
}

std::vector<Table> ReadTables(const std::string& markdown) {
    std::vector<Table> tables;
    std::string heading;
    bool fenced = false, open = false;
    std::istringstream in(markdown);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) fenced = !fenced;
        if (fenced || line.rfind("```", 0) == 0) {
            open = false;
            continue;
        }
        if (line.rfind("#", 0) == 0) heading = line;
        if (line.rfind("|", 0) != 0) {
            open = false;
            continue;
        }
        std::vector<std::string> cells = Cells(line);
        if (!open) {
            tables.push_back({heading, cells, {}});
            open = true;
        } else if (cells.empty() || cells[0].find_first_not_of("-:") != std::string::npos) {
            tables.back().rows.push_back(std::move(cells));
        }
    }
    return tables;
}

// The texts in backticks.
std::vector<std::string> Code(const std::string& text) {
    std::vector<std::string> spans;
    static const std::regex kSpan("`([^`]+)`");
    for (std::sregex_iterator it(text.begin(), text.end(), kSpan), end; it != end; ++it)
        spans.push_back((*it)[1]);
    return spans;
}

// A placeholder as the guide writes it, filled with a value in range.
std::string Instance(std::string name) {
    static const std::pair<const char*, const char*> kPlaceholders[] = {
        {"<n>", "0"}, {"<p>", "0"}, {"<i>", "0"}, {"<t>", "0"}, {"<id>", "1"}};
    for (const auto& [placeholder, value] : kPlaceholders)
        for (size_t at; (at = name.find(placeholder)) != std::string::npos;)
            name.replace(at, strlen(placeholder), value);
    return name;
}

// The one text of a cell in backticks, or "" for the word "empty"; nothing for other prose.
std::optional<std::string> Literal(const std::string& cell) {
    if (cell == "empty") return std::string();
    const std::vector<std::string> spans = Code(cell);
    if (spans.size() == 1 && cell == "`" + spans[0] + "`") return spans[0];
    return std::nullopt;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A settings key of one file of the installation: "LPR/Lanekeeper.ini|section|key".
std::string KeyId(const std::string& file, const std::string& section, const std::string& key) {
    return file + "|" + section + "|" + key;
}

// A control that answers every field with the same value, so that a command reads what it reads with
// such a call, and notes the names.
class FieldRecorder final : public IDispatch {
  public:
    FieldRecorder() : table_(zncontrol::DispatchInterface()) {
        table_.On(zncontrol::kGetFieldInt, [this](CallArgs& a, VARIANT& r) {
            Note(a.Wide(0));
            r = MakeI4(answer);
        });
        table_.On(zncontrol::kGetFieldDate, [this](CallArgs& a, VARIANT& r) {
            Note(a.Wide(0));
            r.vt = VT_DATE;
            r.date = 45000.5;
        });
        table_.On(zncontrol::kGetFieldString, [this](CallArgs& a, VARIANT& r) {
            Note(a.Wide(0));
            r = MakeBstr(L"0101");
        });
        for (DISPID id : {zncontrol::kSendEvent, zncontrol::kBroadcastEvent, zncontrol::kCloseClient,
                          zncontrol::kSetFieldInt, zncontrol::kSetFieldDate, zncontrol::kSetFieldString})
            table_.On(id, [](CallArgs&, VARIANT& r) { r = MakeBool(true); });
    }

    std::set<std::string> Take() {
        std::lock_guard hold(lock_);
        return std::move(read_);
    }

    int32_t answer = 1;

    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch) return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override { return --refs_; }  // owned by the test
    HRESULT GetIDsOfNames(const char16_t* const* names, uint32_t count, DISPID* ids) override {
        return table_.GetIDsOfNames(names, count, ids);
    }
    HRESULT Invoke(DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   uint32_t* argError) override {
        return table_.Invoke(id, flags, params, result, exception, argError);
    }

  private:
    void Note(const std::wstring& name) {
        std::lock_guard hold(lock_);
        read_.insert(platform::ToUtf8(name));
    }

    DispatchTable table_;
    std::atomic<uint32_t> refs_{1};
    std::mutex lock_;
    std::set<std::string> read_;
};

// What the program reads, writes back and handles, from one run of its loaders in a fresh
// installation folder and one call of each command as the manager.
struct ProgramFacts {
    std::map<std::string, std::set<std::string>> fallbacks;  // by KeyId: the texts a missing key reads as
    std::map<std::string, std::string> written;              // by KeyId: the value the loaders wrote back
    std::set<std::string> managerCommands, sdkCommands;
    std::map<std::string, std::set<std::string>> fieldsRead;  // by command
    fs::path installation;  // the folder the loaders ran in, without its final separator
};

const char* const kSettingsFiles[] = {"LPR/Lanekeeper.ini", "LPR/LPRConfig.ini", "LPRService.ini",
                                      "LPR/LanekeeperSchedule.ini"};

ProgramFacts GatherFacts() {
    ProgramFacts facts;
    const char* root = std::getenv("LPR_SANDBOX_ROOT");
    const fs::path base = root && *root ? fs::path(root) : fs::temp_directory_path();
    const fs::path folder = base / "guide" / std::to_string(static_cast<long>(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "LPR");
    facts.installation = folder;
    SetExeDirectoryOverride(folder.wstring() + L"/");
    ResetImageDataPathForTesting();
    LaneExportProvider exports;
    SetExportActionProvider(&exports);

    // The loaders, in the program's order, with every read noted.
    std::mutex readLock;
    platform::SetIniReadObserverForTesting([&](const fs::path& file, std::wstring_view section,
                                               std::wstring_view key, std::wstring_view fallback) {
        const std::string relative =
            fs::path(file).lexically_normal().lexically_relative(folder).generic_string();
        std::lock_guard hold(readLock);
        facts.fallbacks[KeyId(relative, platform::ToUtf8(section), platform::ToUtf8(key))].insert(
            platform::ToUtf8(fallback));
    });
    InitLogAndConfig();
    auto core = std::make_unique<CVCoreProc>();
    core->m_ServiceIni.LoadMaintenanceSwitches();
    core->InitLaneArrays();
    core->LoadAllLaneSetting();
    core->LoadBKLogInfo();
    core->m_pRecogCtrl->LoadEngineParam();
    platform::SetIniReadObserverForTesting(nullptr);
    for (const char* file : kSettingsFiles)
        for (const std::wstring& section : platform::IniSectionNames(folder / file))
            for (const auto& [key, value] : platform::IniSection(folder / file, section))
                facts.written[KeyId(file, platform::ToUtf8(section), platform::ToUtf8(key))] =
                    platform::ToUtf8(value);

    // The commands, each called by the linked manager with every field reading 1 and again 26, so that
    // fields read only past a count or a code range are met as well.
    core->m_bCoreStarted = 1;
    auto owned = std::make_unique<remote::RemoteClientSide>(folder.wstring() + L"/");
    remote::RemoteClientSide& side = *owned;
    core->SetRemoteSide(std::move(owned));
    for (const std::wstring& name : side.EventNames(remote::kZnClientManager))
        facts.managerCommands.insert(platform::ToUtf8(name));
    for (const std::wstring& name : side.EventNames(remote::kZnClientSDK))
        facts.sdkCommands.insert(platform::ToUtf8(name));
    FieldRecorder control;
    side.ZnServer().Attach(&control);
    constexpr int kManager = 1;
    side.m_GeneralZNClientList.AddClient(kManager);
    side.m_GeneralZNClientList.SetClientType(kManager, remote::kZnClientManager);
    side.m_DispatchRemoteLogCtrl.SetLMConnectStatus(true, kManager);
    for (const std::string& command : facts.managerCommands) {
        // The serial line of the manager would be sent to a real port.
        if (command == "_IPCEventName_ExportRS232") continue;
        for (int32_t answer : {1, 26}) {
            control.answer = answer;
            side.MethodCallZnsCtrl_LM(platform::FromUtf8(command), kManager);
            const std::set<std::string> read = control.Take();
            facts.fieldsRead[command].insert(read.begin(), read.end());
        }
    }
    side.ZnServer().Destroy();
    core.reset();
    SetExportActionProvider(nullptr);
    SetExeDirectoryOverride(L"");
    ResetImageDataPathForTesting();
    fs::remove_all(folder);
    return facts;
}

const ProgramFacts& Facts() {
    static const ProgramFacts facts = GatherFacts();
    return facts;
}

struct Findings {
    int settingsRows = 0, parameterRows = 0, commandRows = 0, firstDayBlocks = 0;
    std::vector<std::string> problems;
};

// A default the guide gives in words. "none: ..." is a key that reads as empty; "the installation
// folder" and "the installation's `X`" are paths the program puts in place of a missing key, so the key
// reads as empty or as that path. Other words cannot be checked and are reported, so that every row of a
// settings table is checked.
void CheckProseDefault(const std::string& id, const std::string& words, const std::set<std::string>* read,
                       const std::string* written, Findings& out) {
    const fs::path installation = Facts().installation;
    std::set<std::string> allowed;
    if (words.rfind("none:", 0) == 0) {
        allowed = {""};
    } else if (words == "the installation folder") {
        allowed = {"", installation.string(), installation.string() + "/"};
    } else if (words.rfind("the installation's ", 0) == 0 && Code(words).size() == 1) {
        const std::string path = (installation / Code(words)[0]).string();
        allowed = {"", path, path + "/"};
    } else {
        out.problems.push_back(id + ": a default in words the check does not know: " + words);
        return;
    }
    const std::set<std::string> program = written ? std::set<std::string>{*written} : *read;
    for (const std::string& value : program)
        if (allowed.count(value) == 0)
            out.problems.push_back(id + ": the guide's default is \"" + words + "\", the program's \"" +
                                   value + "\"");
}

void CheckSettingsRow(const std::string& file, const std::vector<std::string>& row, Findings& out) {
    const ProgramFacts& facts = Facts();
    const std::vector<std::string> section = Code(row[0]), key = Code(row[1]);
    if (section.size() != 1 || key.size() != 1) {
        out.problems.push_back("a settings row without one section and one key: " + row[0] + " " + row[1]);
        return;
    }
    const std::string id = KeyId(file, Instance(section[0]), Instance(key[0]));
    const auto read = facts.fallbacks.find(id);
    const auto written = facts.written.find(id);
    if (read == facts.fallbacks.end() && written == facts.written.end()) {
        out.problems.push_back("the program neither reads nor writes " + id);
        return;
    }
    const std::optional<std::string> guideDefault = Literal(row[2]);
    if (!guideDefault) {
        CheckProseDefault(id, row[2], read == facts.fallbacks.end() ? nullptr : &read->second,
                          written == facts.written.end() ? nullptr : &written->second, out);
        return;
    }
    // What a missing key comes to: the value written back for it, else what its reads fall back to.
    if (written != facts.written.end() ? written->second != *guideDefault
                                       : read->second.count(*guideDefault) == 0) {
        std::string program = written != facts.written.end() ? written->second : "";
        if (written == facts.written.end())
            for (const std::string& fallback : read->second)
                program += (program.empty() ? "" : " or ") + fallback;
        out.problems.push_back(id + ": the guide's default is \"" + *guideDefault + "\", the program's \"" +
                               program + "\"");
    }
}

void CheckParameterRow(const std::vector<std::string>& row, Findings& out) {
    static const readmill::EngineParamCatalogue catalogue;
    const std::vector<std::string> key = Code(row[0]);
    int position = 0;
    if (key.size() != 1 || !catalogue.FindByKey(platform::FromUtf8(key[0]), position)) {
        out.problems.push_back("not a recognition parameter: " + row[0]);
        return;
    }
    const std::optional<std::string> guideDefault = Literal(row[1]);
    const std::string program = platform::ToUtf8(catalogue.Row(position).defaultText);
    if (guideDefault && *guideDefault != program)
        out.problems.push_back(key[0] + ": the guide's default is \"" + *guideDefault +
                               "\", the library's \"" + program + "\"");
}

void CheckCommandRow(const std::vector<std::string>& row, Findings& out) {
    const ProgramFacts& facts = Facts();
    const std::vector<std::string> command = Code(row[0]);
    if (command.size() != 1) {
        out.problems.push_back("a command row without one command: " + row[0]);
        return;
    }
    const std::string& name = command[0];
    const std::string senders = Lower(row[1]);
    const struct {
        const char* word;
        const std::set<std::string>& handled;
    } kinds[] = {{"manager", facts.managerCommands}, {"SDK", facts.sdkCommands}};
    for (const auto& kind : kinds) {
        const bool named = senders.find(Lower(kind.word)) != std::string::npos;
        if (named != (kind.handled.count(name) != 0))
            out.problems.push_back(name + (named ? " is not handled for a " : " is handled for a ") +
                                   kind.word + " client");
    }
    const auto read = facts.fieldsRead.find(name);
    for (const std::string& field : Code(row[2]))
        if (read == facts.fieldsRead.end() || read->second.count(Instance(field)) == 0)
            out.problems.push_back(name + " does not read the field " + field);
}

Findings CheckGuide(const std::string& markdown) {
    Findings out;
    for (const Table& table : ReadTables(markdown)) {
        const std::vector<std::string>& h = table.header;
        if (h == std::vector<std::string>{"section", "key", "default", "meaning"}) {
            const std::vector<std::string> heading = Code(table.heading);
            if (heading.empty()) {
                out.problems.push_back("a settings table whose heading names no file: " + table.heading);
                continue;
            }
            for (const auto& row : table.rows) {
                ++out.settingsRows;
                if (row.size() == h.size()) CheckSettingsRow(heading.back(), row, out);
            }
        } else if (h == std::vector<std::string>{"parameter", "default", "meaning"}) {
            for (const auto& row : table.rows) {
                ++out.parameterRows;
                if (row.size() == h.size()) CheckParameterRow(row, out);
            }
        } else if (h == std::vector<std::string>{"command", "sent by", "fields"}) {
            for (const auto& row : table.rows) {
                ++out.commandRows;
                if (row.size() == h.size()) CheckCommandRow(row, out);
            }
        }
    }
    return out;
}

// The files of an installed tree, relative to it: `cmake --install` of this build into the test's
// sandbox, once.
const std::set<std::string>& InstalledFiles() {
    static const std::set<std::string> files = [] {
        std::set<std::string> list;
        const char* root = std::getenv("LPR_SANDBOX_ROOT");
        const fs::path tree = (root && *root ? fs::path(root) : fs::temp_directory_path()) / "guide-tree";
        fs::remove_all(tree);
        const std::string line = "'" GUIDE_CMAKE "' --install '" GUIDE_BUILD_FOLDER "' --prefix '" +
                                 tree.string() + "' >/dev/null 2>&1";
        if (std::system(line.c_str()) != 0) return list;
        for (const auto& entry : fs::recursive_directory_iterator(tree))
            list.insert(entry.path().lexically_relative(tree).generic_string());
        fs::remove_all(tree);
        return list;
    }();
    return files;
}

// The shell blocks of the first day (the guide's section 9), each as its lines.
std::vector<std::vector<std::string>> FirstDayBlocks(const std::string& markdown) {
    std::vector<std::vector<std::string>> blocks;
    bool firstDay = false, fenced = false;
    std::istringstream in(markdown);
    for (std::string line; std::getline(in, line);) {
        if (!fenced && line.rfind("## ", 0) == 0) firstDay = line.rfind("## 9. ", 0) == 0;
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            if (fenced && firstDay && line == "```sh") blocks.emplace_back();
            continue;
        }
        if (fenced && firstDay && !blocks.empty()) blocks.back().push_back(line);
    }
    return blocks;
}

// The installation's paths a shell line names ("$I/..." without the quotes, a glob kept), with whether
// the line writes it (after > or >>, or made by mkdir). Paths built from other variables are left out.
std::vector<std::pair<std::string, bool>> InstallationPaths(const std::string& line) {
    std::vector<std::pair<std::string, bool>> paths;
    std::istringstream words(line);
    std::string previous;
    const bool makes = line.find("mkdir ") != std::string::npos;
    for (std::string word; words >> word; previous = word) {
        const size_t at = word.find("$I/");
        if (at == std::string::npos) continue;
        std::string path;
        for (char c : word.substr(at + 3))
            if (c != '"' && c != '\'') path += c;
        while (!path.empty() && (path.back() == ';' || path.back() == ')' || path.back() == '/'))
            path.pop_back();
        if (path.empty() || path.find('$') != std::string::npos) continue;
        if (const size_t space = path.find(' '); space != std::string::npos) path.resize(space);
        paths.emplace_back(path, makes || previous == ">" || previous == ">>");
    }
    return paths;
}

// The settings a block writes into the installation: `cat > "$I/<file>" <<'EOF'` ... `EOF`, and
// `printf '<text>' >> "$I/<file>"`; each as the file and its text.
std::vector<std::pair<std::string, std::string>> SettingsTexts(const std::vector<std::string>& block) {
    std::vector<std::pair<std::string, std::string>> texts;
    static const std::regex kHere(R"re(^cat >>? "\$I/([^"]+)" <<'?EOF'?$)re");
    static const std::regex kPrintf(R"re(^printf '([^']*)' >>? "\$I/([^"]+)"$)re");
    for (size_t i = 0; i < block.size(); ++i) {
        std::smatch m;
        if (std::regex_match(block[i], m, kHere)) {
            std::string text;
            for (++i; i < block.size() && block[i] != "EOF"; ++i) text += block[i] + "\n";
            texts.emplace_back(m[1], text);
        } else if (std::regex_match(block[i], m, kPrintf)) {
            std::string text = m[1];
            for (size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
            texts.emplace_back(m[2], text);
        }
    }
    return texts;
}

// The first day's blocks against the installation: every settings section and key they write is one the
// program reads from that file, and every path of the installation they name is installed, made by an
// earlier line of the day, or one the guide's table of folders (section 2) names as the programs' own.
void CheckFirstDay(const std::string& markdown, const std::set<std::string>& installed, Findings& out) {
    std::vector<std::string> programsOwn;
    for (const Table& table : ReadTables(markdown))
        if (table.heading.rfind("## 2. ", 0) == 0)
            for (const auto& row : table.rows)
                for (const std::string& span : Code(row.empty() ? "" : row[0]))
                    if (span.rfind("I/", 0) == 0) programsOwn.push_back(span.substr(2));
    std::set<std::string> made;
    const auto below = [](const std::string& path, const std::string& folder) {
        std::string f = folder;
        while (!f.empty() && f.back() == '/') f.pop_back();
        return path == f || path.rfind(f + "/", 0) == 0;
    };
    for (const auto& block : FirstDayBlocks(markdown)) {
        ++out.firstDayBlocks;
        for (const auto& [file, text] : SettingsTexts(block)) {
            if (std::find(std::begin(kSettingsFiles), std::end(kSettingsFiles), file) ==
                std::end(kSettingsFiles)) {
                out.problems.push_back("the first day writes settings into " + file +
                                       ", which the program does not read");
                continue;
            }
            std::istringstream lines(text);
            std::string section;
            for (std::string line; std::getline(lines, line);) {
                if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
                    section = line.substr(1, line.size() - 2);
                    continue;
                }
                const size_t equals = line.find('=');
                if (equals == std::string::npos) continue;
                const std::string id = KeyId(file, section, line.substr(0, equals));
                if (!Facts().fallbacks.count(id) && !Facts().written.count(id))
                    out.problems.push_back("the first day sets " + id + ", which the program does not read");
            }
        }
        for (const std::string& line : block)
            for (const auto& [path, writes] : InstallationPaths(line)) {
                if (writes) {
                    made.insert(path);
                    continue;
                }
                bool known =
                    std::any_of(made.begin(), made.end(), [&](const std::string& m) { return path == m; }) ||
                    std::any_of(programsOwn.begin(), programsOwn.end(),
                                [&](const std::string& own) { return below(path, own); });
                for (auto it = installed.begin(); !known && it != installed.end(); ++it)
                    known = ::fnmatch(path.c_str(), it->c_str(), FNM_PATHNAME) == 0;
                if (!known)
                    out.problems.push_back("the first day names $I/" + path +
                                           ", which the installation does not have");
            }
    }
}

std::string ReadGuide() {
    std::ifstream in(OPERATOR_GUIDE);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(OperatorGuideTest, EveryKeyParameterAndCommandOfTheGuideIsTheProgramsOwn) {
    const std::string guide = ReadGuide();
    ASSERT_FALSE(guide.empty()) << OPERATOR_GUIDE;
    const Findings findings = CheckGuide(guide);
    EXPECT_GT(findings.settingsRows, 50);
    EXPECT_GT(findings.parameterRows, 0);
    EXPECT_GT(findings.commandRows, 20);
    EXPECT_TRUE(findings.problems.empty()) << Joined(findings.problems);
}

TEST(OperatorGuideTest, TheFirstDaySetsOnlyKeysTheProgramReadsAndNamesOnlyFilesTheInstallationHas) {
    const std::set<std::string>& installed = InstalledFiles();
    ASSERT_TRUE(installed.count("Lanekeeper")) << "the tree could not be installed";
    Findings findings;
    CheckFirstDay(ReadGuide(), installed, findings);
    EXPECT_GT(findings.firstDayBlocks, 10);
    EXPECT_TRUE(findings.problems.empty()) << Joined(findings.problems);

    // Planted lines: each names a file, section or key the installation does not have.
    const char* const kPlanted[] = {
        "## 9. A first day\n\n```sh\n\"$I/tools/nosuchtool\" --help\n```\n",
        "## 9. A first day\n\n```sh\nprintf '[Debug]\\nNoSuchKey=1\\n' >> \"$I/LPR/LPRConfig.ini\"\n```\n",
        "## 9. A first day\n\n```sh\ncat > \"$I/LPR/Lanekeeper.ini\" "
        "<<'EOF'\n[NoSuchSection_0]\nEnLane=1\nEOF\n```\n",
        "## 9. A first day\n\n```sh\ngrep -m1 MinCharNo \"$I/Library/\"*/NoSuchConfig.ini\n```\n",
        "## 9. A first day\n\n```sh\ncat > \"$I/LPR/Lanekeepr.ini\" <<'EOF'\n[Debug]\nLog=1\nEOF\n```\n",
    };
    for (const char* planted : kPlanted) {
        SCOPED_TRACE(planted);
        Findings one;
        CheckFirstDay(planted, installed, one);
        EXPECT_EQ(one.problems.size(), 1u) << Joined(one.problems);
    }
}

TEST(OperatorGuideTest, EveryCommandTheProgramHandlesIsInTheGuide) {
    std::set<std::string> inGuide;
    bool fenced = false;
    std::istringstream in(ReadGuide());
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) fenced = !fenced;
        if (fenced) continue;
        for (const std::string& span : Code(line)) inGuide.insert(span);
    }
    std::set<std::string> handled = Facts().managerCommands;
    handled.insert(Facts().sdkCommands.begin(), Facts().sdkCommands.end());
    ASSERT_FALSE(handled.empty());
    for (const std::string& command : handled) EXPECT_TRUE(inGuide.count(command)) << command;
}

// Each planted row names something the program does not have, or gives another default or sender:
// the check must report it.
TEST(OperatorGuideTest, PlantedFaultsAreReported) {
    const char* const kPlanted[] = {
        // a key the program does not read
        "### `LPR/Lanekeeper.ini`\n\n| section | key | default | meaning |\n|---|---|---|---|\n"
        "| `LocalLaneSrcInfo_<n>` | `RecogCamera` | `-1` | x |\n",
        // a key of another file
        "### `LPR/LPRConfig.ini`\n\n| section | key | default | meaning |\n|---|---|---|---|\n"
        "| `LocalLaneBasicWorkInfo_<n>` | `EnLane` | `0` | x |\n",
        // another default
        "### `LPR/Lanekeeper.ini`\n\n| section | key | default | meaning |\n|---|---|---|---|\n"
        "| `LocalLaneSrcInfo_<n>` | `Recog_TriggerMode` | `0` | x |\n",
        // another default of a key the program writes back
        "### `LPR/LPRConfig.ini`\n\n| section | key | default | meaning |\n|---|---|---|---|\n"
        "| `Debug` | `LogFiles` | `50` | x |\n",
        // a default in words that the program does not have
        "### `LPR/LPRConfig.ini`\n\n| section | key | default | meaning |\n|---|---|---|---|\n"
        "| `Debug` | `Log` | none: off | x |\n",
        "### `LPR/Lanekeeper.ini`\n\n| section | key | default | meaning |\n|---|---|---|---|\n"
        "| `ExportFile_Item` | `ExportPath` | the installation's `LPR/Elsewhere` | x |\n",
        // an unknown recognition parameter, and another default of a known one
        "| parameter | default | meaning |\n|---|---|---|\n| `MinChars` | `4` | x |\n",
        "| parameter | default | meaning |\n|---|---|---|\n| `MinCharNo` | `5` | x |\n",
        // an unknown command
        "| command | sent by | fields |\n|---|---|---|\n| `_IPCEventName_OpenAllGates` | manager | none |\n",
        // a manager's command said to be an SDK client's too
        "| command | sent by | fields |\n|---|---|---|\n| `_IPCEventName_AddPlate` | manager, SDK | none |\n",
        // an SDK client's command said to be the manager's alone
        "| command | sent by | fields |\n|---|---|---|\n| `_IPCEventName_TriggerRecog` | manager | none |\n",
        // a field the command does not read
        "| command | sent by | fields |\n|---|---|---|\n"
        "| `_IPCEventName_TriggerRecog` | manager, SDK | `_IPCField_Lane` |\n",
    };
    for (const char* planted : kPlanted) {
        SCOPED_TRACE(planted);
        const Findings findings = CheckGuide(planted);
        EXPECT_EQ(findings.settingsRows + findings.parameterRows + findings.commandRows, 1);
        EXPECT_EQ(findings.problems.size(), 1u) << Joined(findings.problems);
    }
}

}  // namespace
}  // namespace lanekeeper::testing
