#pragma once

// Services for loading the pane without a single child process: the tools'
// output is fixed bytes, the kernel parameters and files are a fixed
// machine (an i386-running MacBookPro5,1 on 10.6.8 with both tools), and
// property lists go through the real property-list module, as on the
// simulated Mac. What a load then costs is the controller's and the host's
// own work.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/authorization.h"
#include "platform/host_services.h"
#include "platform/system_services.h"

namespace archvane::bench {

class FixedSystem final : public platform::SystemServices {
  public:
    FixedSystem();

    int sysctlByName(const std::string& name, void* value, std::size_t* size) override;
    std::int16_t gestalt(std::uint32_t selector, std::int32_t* response) override;
    bool fileExistsAtPath(const std::string& path) override { return m_files.contains(path); }
    std::optional<platform::PlistDictionary> dictionaryWithContentsOfFile(
        const std::string& path) override;
    std::optional<platform::PlistValue> propertyListWithData(
        const platform::Bytes& data, std::optional<platform::Error>* error) override;
    std::unique_ptr<platform::Pipe> makePipe() override;
    std::unique_ptr<platform::Task> makeTask() override;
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

    /// How many tools the pane "ran" (none of them as a process).
    int toolRuns = 0;

  private:
    friend class FixedTask;
    std::set<std::string> m_files;
    std::map<std::vector<std::string>, platform::Bytes> m_output;  // argv -> standard output
};

/// Grants nothing: loading never unlocks.
class NoAuthority final : public platform::Authority {
  public:
    platform::AuthorizationResult authorize(const platform::AuthorizationRights&,
                                            const std::string&, std::string& password) override {
        password.assign(password.size(), '\0');
        return {platform::AuthorizationOutcome::Denied, {}, "no administrators here"};
    }
    bool isAuthorized(platform::AuthorizationRef, const std::string&) override { return false; }
    void free(platform::AuthorizationRef) override {}
    std::vector<std::string> administrators() override { return {}; }
};

/// Counts alerts and answers every panel with its default button.
class CountingAlerts final : public platform::Alerts {
  public:
    void beginAlertSheet(const std::string&, platform::Window*, const std::string&) override {
        ++count;
    }
    int runAlertPanel(const std::string&, const std::string&, const std::string&,
                      const std::string&, const std::string&) override {
        ++count;
        return platform::kAlertDefaultReturn;
    }
    int count = 0;
};

}  // namespace archvane::bench
