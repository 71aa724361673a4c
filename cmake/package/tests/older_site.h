// The site an older installation left, for the tests of the configure step: both roots writable by the
// group (3770), root's own files in them, and the names a member of the group planted there to have the
// configure step (run as root) rename what is not the member's. Each planted name holds a line break
// whose first line names root's service table, machine hive folder, users' folder or records file, or
// whose second line names a folder of the working folder the step runs from ("etc", "opt", "usr"), or
// it begins with a dash, holds spaces or bytes that are not UTF-8; they are files, folders, links and a
// FIFO. Shared by the test of the script alone and the one under dpkg in a throw-away root.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace package_testing {

namespace fs = std::filesystem;

struct PlantedName {
    bool inState;      // in the state root, else in the runtime root
    std::string name;  // below the root
    enum class Kind { File, Folder, Link, Fifo } kind;
};

inline const std::vector<PlantedName>& PlantedNames() {
    using K = PlantedName::Kind;
    static const std::vector<PlantedName> names = {
        {true, "services\nx", K::File},
        {true, "registry\nx", K::File},
        {true, "Usergate\n", K::Folder},
        {false, "a\netc", K::File},
        {false, "a\nopt", K::Folder},
        {false, "b\nusr", K::Link},
        {false, "c\netc", K::Fifo},
        {false, "-f services", K::File},
        {false, "--version", K::Folder},
        {false, "with  spaces ", K::File},
        {false, "\xe9t\xe9\xff\nusr", K::File},
        // In root's records folder, which the older programs made writable by the group.
        {false, "recsim/records.jsonl\nx", K::Link},
    };
    return names;
}

// Root's own files of the older site, with what they hold.
inline std::map<std::string, std::string> RootsFiles() {
    return {
        {"state:services/table/table.ini", "[lprtest.root]\nCommandLine=/bin/true\n"},
        {"state:registry/machine/HKLM.ini", "[Software]\nValue=sz:root\n"},
        {"state:Usergate/users", "gatehouse:15:secret\n"},
        {"runtime:recsim/records.jsonl", "{\"record\":\"start\"}\n"},
    };
}

inline fs::path Under(const fs::path& state, const fs::path& runtime, const std::string& key) {
    const size_t colon = key.find(':');
    return (key.substr(0, colon) == "state" ? state : runtime) / key.substr(colon + 1);
}

inline std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lays out both roots (root's and the group's, 3770), root's own files and folders as the older programs
// made them (root's records folder writable by the group), and the member's names, each given to
// `member`. A planted link leads to `linkTarget`, a file only root may write.
inline void LayOutOlderSite(const fs::path& state, const fs::path& runtime, gid_t group, uid_t member,
                            const fs::path& linkTarget) {
    for (const fs::path& top : {state, runtime}) {
        fs::create_directories(top);
        ASSERT_EQ(::chown(top.c_str(), 0, group), 0) << top;
        ASSERT_EQ(::chmod(top.c_str(), 03770), 0) << top;
    }
    for (const auto& [key, text] : RootsFiles()) {
        const fs::path file = Under(state, runtime, key);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    ASSERT_EQ(::chmod((runtime / "recsim").c_str(), 03770), 0);
    for (const PlantedName& planted : PlantedNames()) {
        const fs::path path = (planted.inState ? state : runtime) / planted.name;
        switch (planted.kind) {
            case PlantedName::Kind::File:
                std::ofstream(path, std::ios::binary) << "member\n";
                break;
            case PlantedName::Kind::Folder:
                fs::create_directory(path);
                std::ofstream(path / "kept", std::ios::binary) << "member\n";
                ASSERT_EQ(::lchown((path / "kept").c_str(), member, static_cast<gid_t>(-1)), 0);
                break;
            case PlantedName::Kind::Link:
                fs::create_symlink(linkTarget, path);
                break;
            case PlantedName::Kind::Fifo:
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
                break;
        }
        ASSERT_EQ(::lchown(path.c_str(), member, static_cast<gid_t>(-1)), 0) << path;
    }
}

// A name as the configure step's lines show it: printable ASCII as it is, a backslash doubled, the
// usual control characters as "\n", "\t" and so on, every other byte as three octal digits.
inline std::string ShownByConfigure(std::string_view name) {
    std::string out;
    for (const unsigned char c : name) {
        static const std::string_view named = "\a\b\f\n\r\t\v", letters = "abfnrtv";
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else if (named.find(static_cast<char>(c)) != std::string_view::npos) {
            out += '\\';
            out += letters[named.find(static_cast<char>(c))];
        } else {
            const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)),
                                   static_cast<char>('0' + ((c >> 3) & 7)), static_cast<char>('0' + (c & 7))};
            out.append(digits, sizeof digits);
        }
    }
    return out;
}

// The roots as this process reaches them, and as the configure step names them (the same, unless the
// step runs in a root of its own).
struct Roots {
    fs::path state, runtime;
    fs::path shownState, shownRuntime;
};

// After the configure step over the older site (its lines in `said`): each of the member's names is set
// aside in its own folder and named in one line with its kind and its owner's uid; root's files hold
// what they held, in root's folders; the file the links lead to (`secret`) is as it was.
inline void ExpectOnlyTheMembersNamesSetAside(const Roots& roots, uid_t member, const std::string& said,
                                              const fs::path& secret) {
    const fs::path &state = roots.state, &runtime = roots.runtime;
    for (const PlantedName& planted : PlantedNames()) {
        const fs::path path = (planted.inState ? state : runtime) / planted.name;
        const fs::path shown = (planted.inState ? roots.shownState : roots.shownRuntime) / planted.name;
        SCOPED_TRACE(ShownByConfigure(shown.string()));
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "left in place";
        const char* kind = planted.kind == PlantedName::Kind::File     ? "a file"
                           : planted.kind == PlantedName::Kind::Folder ? "a folder"
                           : planted.kind == PlantedName::Kind::Link   ? "a link"
                                                                       : "a FIFO";
        const std::string line = "lane-recognition: " + ShownByConfigure(shown.string()) +
                                 " was another account's (" + kind + " of ";
        const size_t at = said.find(line);
        ASSERT_NE(at, std::string::npos) << said;
        const std::string whole = said.substr(at, said.find('\n', at) - at);
        EXPECT_NE(whole.find("uid " + std::to_string(member) + ")"), std::string::npos) << whole;
        const std::string asideAs =
            "; set aside as " + ShownByConfigure(shown.string()) + ".refused.configure.";
        const size_t aside = whole.find(asideAs);
        ASSERT_NE(aside, std::string::npos) << whole;
        const fs::path moved = path.string() + ".refused.configure." + whole.substr(aside + asideAs.size());
        struct stat st {};
        ASSERT_EQ(::lstat(moved.c_str(), &st), 0) << whole;
        EXPECT_EQ(st.st_uid, member);
    }
    for (const auto& [key, text] : RootsFiles()) {
        const fs::path file = Under(state, runtime, key);
        EXPECT_EQ(ReadBytes(file), text) << file;
        for (fs::path folder = file.parent_path(); folder != state && folder != runtime;
             folder = folder.parent_path()) {
            struct stat st {};
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
            EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 0) << folder;
        }
    }
    EXPECT_EQ(ReadBytes(secret), "root only\n");
    // Nothing of root's was named as another account's.
    EXPECT_EQ(said.find(" was another account's (a file of root"), std::string::npos) << said;
    EXPECT_EQ(said.find(" was another account's (a folder of root"), std::string::npos) << said;
}

}  // namespace package_testing
