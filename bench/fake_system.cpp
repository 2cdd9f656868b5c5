#include "bench/fake_system.h"

#include <cstring>
#include <string_view>

#include "plist/property_list_io.h"

namespace archvane::bench {

namespace {

platform::Bytes bytesOf(std::string_view text) {
    return platform::Bytes(text.begin(), text.end());
}

// What the simulated nvram prints for -xp on a machine whose boot-args name
// no kernel.
constexpr std::string_view kNvramOutput =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>SystemAudioVolume</key>\n"
    "\t<data>\n"
    "\tMg==\n"
    "\t</data>\n"
    "\t<key>boot-args</key>\n"
    "\t<string>-v</string>\n"
    "</dict>\n"
    "</plist>\n";

constexpr std::string_view kLipoOutput =
    "Architectures in the fat file: /mach_kernel are: x86_64 i386 \n";

class FixedPipe final : public platform::Pipe {
  public:
    platform::Bytes readDataToEndOfFile() override { return std::move(contents); }
    platform::Bytes contents;
};

}  // namespace

class FixedTask final : public platform::Task {
  public:
    explicit FixedTask(FixedSystem& system) : m_system(system) {}
    void setLaunchPath(std::string path) override { m_argv.insert(m_argv.begin(), path); }
    void setArguments(std::vector<std::string> arguments) override {
        m_argv.insert(m_argv.end(), arguments.begin(), arguments.end());
    }
    void setStandardOutput(platform::Pipe& pipe) override {
        m_pipe = dynamic_cast<FixedPipe*>(&pipe);
    }
    void launch() override {
        ++m_system.toolRuns;
        if (m_argv.empty() || !m_system.m_files.contains(m_argv.front()))
            throw platform::LaunchException("launch path not accessible");
        auto it = m_system.m_output.find(m_argv);
        if (m_pipe && it != m_system.m_output.end()) m_pipe->contents = it->second;
    }
    void waitUntilExit() override {}
    int terminationStatus() const override { return 0; }

  private:
    FixedSystem& m_system;
    std::vector<std::string> m_argv;
    FixedPipe* m_pipe = nullptr;
};

FixedSystem::FixedSystem()
    : m_files{"/usr/bin/lipo", "/usr/sbin/nvram", "/usr/sbin/systemsetup", "/mach_kernel"},
      m_output{{{"/usr/sbin/nvram", "-xp"}, bytesOf(kNvramOutput)},
               {{"/usr/bin/lipo", "-info", "/mach_kernel"}, bytesOf(kLipoOutput)}} {}

int FixedSystem::sysctlByName(const std::string& name, void* value, std::size_t* size) {
    static const std::map<std::string, std::string> strings = {{"hw.machine", "i386"},
                                                               {"hw.model", "MacBookPro5,1"}};
    if (name == "hw.cpu64bit_capable") {
        const std::int32_t capable = 1;
        if (value && *size < sizeof capable) return -1;
        if (value) std::memcpy(value, &capable, sizeof capable);
        *size = sizeof capable;
        return 0;
    }
    auto it = strings.find(name);
    if (it == strings.end()) return -1;
    const std::size_t needed = it->second.size() + 1;
    if (value && *size < needed) return -1;
    if (value) std::memcpy(value, it->second.c_str(), needed);
    *size = needed;
    return 0;
}

std::int16_t FixedSystem::gestalt(std::uint32_t selector, std::int32_t* response) {
    if (selector != platform::kGestaltSystemVersion) return -5551;
    *response = 0x1068;
    return 0;
}

std::optional<platform::PlistDictionary> FixedSystem::dictionaryWithContentsOfFile(
    const std::string&) {
    return std::nullopt;  // no boot configuration file
}

std::optional<platform::PlistValue> FixedSystem::propertyListWithData(
    const platform::Bytes& data, std::optional<platform::Error>* error) {
    plist::ParseResult result = plist::parse(data);
    if (!result) {
        if (error) *error = platform::Error{result.error().message};
        return std::nullopt;
    }
    return std::move(result->value);
}

std::unique_ptr<platform::Pipe> FixedSystem::makePipe() {
    return std::make_unique<FixedPipe>();
}

std::unique_ptr<platform::Task> FixedSystem::makeTask() {
    return std::make_unique<FixedTask>(*this);
}

}  // namespace archvane::bench
