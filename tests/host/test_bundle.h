#pragma once

// Test fixtures for the host: bundle folders made to order, and services
// that the test pane never needs to succeed.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/pane_host.h"
#include "platform/authorization.h"
#include "platform/host_services.h"
#include "platform/property_list.h"
#include "platform/system_services.h"

namespace archvane::host::testing {

namespace fs = std::filesystem;

struct BundleRecipe {
    platform::PlistDictionary info;                 // Contents/Info.plist (written when not empty)
    std::optional<platform::PlistValue> interface;  // Contents/Resources/<NSMainNibFile>.interface
    /// language -> table name -> file contents, e.g. {"en", {{"TestPane", "..."}}}.
    std::map<std::string, std::map<std::string, std::string>> strings;
    /// Copied to Contents/MacOS/<CFBundleExecutable>; empty: none.
    fs::path module;
};

/// Info.plist of the test pane: executable, principal class and interface
/// all "TestPane", name "Test Pane", version "2.5".
platform::PlistDictionary testPaneInfo();
/// An interface with one control of each kind, each connected and with an
/// action where it has one.
platform::PlistValue testPaneInterface();
/// The whole test pane bundle with an English and a German table.
BundleRecipe testPaneRecipe();

/// PaneHost::load as the tests read it: the host, or null with the error's
/// message in `*error`.
inline std::unique_ptr<PaneHost> loadPane(PaneHostOptions options, std::string* error) {
    base::Result<std::unique_ptr<PaneHost>> loaded = PaneHost::load(std::move(options));
    if (!loaded) {
        *error = loaded.error().message;
        return nullptr;
    }
    return std::move(*loaded);
}

/// Makes `parent`/Test.prefPane from `recipe`; returns its path.
fs::path makeBundle(const fs::path& parent, const BundleRecipe& recipe);

/// Services that answer nothing (the test pane does not ask), counting the
/// questions about files.
class NullSystem final : public platform::SystemServices {
  public:
    int sysctlByName(const std::string&, void*, std::size_t*) override { return -1; }
    std::int16_t gestalt(std::uint32_t, std::int32_t*) override { return -1; }
    bool fileExistsAtPath(const std::string&) override {
        ++fileQuestions;
        return false;
    }
    int fileQuestions = 0;
    std::optional<platform::PlistDictionary> dictionaryWithContentsOfFile(
        const std::string&) override {
        return std::nullopt;
    }
    std::optional<platform::PlistValue> propertyListWithData(
        const platform::Bytes&, std::optional<platform::Error>*) override {
        return std::nullopt;
    }
    std::unique_ptr<platform::Pipe> makePipe() override { return nullptr; }
    std::unique_ptr<platform::Task> makeTask() override { return nullptr; }
    std::int32_t authorizationExecuteWithPrivileges(platform::AuthorizationRef, const std::string&,
                                                    std::uint32_t,
                                                    const std::vector<std::string>&) override {
        return platform::kAuthorizationDenied;
    }
    std::optional<platform::ReapedChild> wait() override { return std::nullopt; }
    std::unique_ptr<platform::Script> scriptWithSource(std::string) override { return nullptr; }
    bool offersSuddenTermination() const override { return false; }
    void disableSuddenTermination() override {}
    void enableSuddenTermination() override {}
};

/// Grants to "admin" with the password "secret"; grants lapse when told.
class FakeAuthority final : public platform::Authority {
  public:
    platform::AuthorizationResult authorize(const platform::AuthorizationRights&,
                                            const std::string& user,
                                            std::string& password) override;
    bool isAuthorized(platform::AuthorizationRef ref, const std::string&) override {
        return ref.id == m_live;
    }
    void free(platform::AuthorizationRef ref) override {
        if (ref.id == m_live) m_live = 0;
    }
    std::vector<std::string> administrators() override { return {"admin"}; }
    void lapse() { m_live = 0; }

  private:
    std::uint64_t m_live = 0;
    std::uint64_t m_next = 1;
};

/// Alerts that record their titles and press the default button.
class NullAlerts final : public platform::Alerts {
  public:
    void beginAlertSheet(const std::string& title, platform::Window*, const std::string&) override {
        titles.push_back(title);
    }
    int runAlertPanel(const std::string& title, const std::string&, const std::string&,
                      const std::string&, const std::string&) override {
        titles.push_back(title);
        return platform::kAlertDefaultReturn;
    }
    std::vector<std::string> titles;
};

}  // namespace archvane::host::testing
