// What the export dialogs' tests share: an executable folder of their own in the sandbox (settings
// file, language file, optional libraries), the scripted driver, and the settings file read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/ui/driver.h"
#include "platform/ui/platform_dialogs.h"

namespace lanekeeper::testing {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using User = ui::testing::DialogUser;

class ExportDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        exeDir_ = fs::path(platform::RuntimeRoot()) / "exe" /
                  (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(exeDir_);
        fs::create_directories(exeDir_ / "LPR");
        SetExeDirectoryOverride(exeDir_.wstring());
        ui::testing::EnableDriver(true);
        ui::testing::Reset();
    }
    void TearDown() override {
        ui::testing::ClearScripts();
        ui::testing::Reset();
        ui::testing::EnableDriver(false);
        SetExeDirectoryOverride(L"");
    }

    fs::path Settings() const { return exeDir_ / "LPR" / "Lanekeeper.ini"; }
    std::optional<std::wstring> Key(const wchar_t* section, const std::wstring& key) const {
        const std::wstring missing = L"\x01missing";
        std::wstring v = platform::IniReadString(Settings(), section, key, missing);
        if (v == missing) return std::nullopt;
        return v;
    }
    void Put(const wchar_t* section, const std::wstring& key, const std::wstring& value) const {
        platform::IniWriteString(Settings(), section, key, value.c_str());
    }
    std::string SettingsText() const {
        std::ifstream in(Settings(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A language file "ExportLogV.xml" with English texts for the keys given.
    void WriteLanguage(const std::vector<std::pair<std::string, std::string>>& texts) const {
        std::ofstream out(exeDir_ / "ExportLogV.xml", std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Texts>\n";
        for (const auto& [key, text] : texts)
            out << " <" << key << "><EN>" << text << "</EN></" << key << ">\n";
        out << "</Texts>\n";
    }
    // The LPR UI library beside the executable: the dialog shows its settings page.
    void InstallLaneface() const {
        fs::copy_file(LANEFACE_LIB, exeDir_ / "libLaneface.so", fs::copy_options::overwrite_existing);
    }
    // Port n of this machine: its "COM<n>" link in the runtime root.
    void MapPort(int port) const {
        const fs::path folder = fs::path(platform::RuntimeRoot()) / "serial";
        fs::create_directories(folder);
        std::ofstream(folder / ("device" + std::to_string(port))) << "";
        fs::remove(folder / ("COM" + std::to_string(port)));
        fs::create_symlink(folder / ("device" + std::to_string(port)),
                           folder / ("COM" + std::to_string(port)));
    }
    static std::vector<ui::PlatformDialogRequest> Shown(ui::PlatformDialogKind kind) {
        std::vector<ui::PlatformDialogRequest> out;
        for (const auto& r : ui::testing::Shown())
            if (r.kind == kind) out.push_back(r);
        return out;
    }

    fs::path exeDir_;
};

inline ui::CListCtrl& ListOf(User& user, ui::UINT id) {
    return *static_cast<ui::CListCtrl*>(ui::FromHandle(user.Item(id)));
}

}  // namespace lanekeeper::testing
