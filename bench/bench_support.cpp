// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/bench_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "macsim/atomic_file.h"
#include "macsim/nvram_store.h"
#include "macsim/process_posix.h"
#include "macsim/tools/profiles.h"
#include "plist/property_list_io.h"
#include "tests/support/simulated_mac.h"
#include "tests/support/temporary_folder.h"

namespace archvane::bench {

namespace fs = std::filesystem;

// Counts down by what write() really took, since a pipe may accept less than asked. For 100000
// bytes it asks for 65536, then 34464 if the first went through whole.
int emitBytes(std::size_t count) {
    static char chunk[64 * 1024];
    std::memset(chunk, 'x', sizeof chunk);
    while (count > 0) {
        std::size_t want = count < sizeof chunk ? count : sizeof chunk;
        ssize_t n = ::write(STDOUT_FILENO, chunk, want);
        // A signal that came before any byte was written is no failure: the same chunk is asked
        // for again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 1;
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Resolves the link here, because /proc/self/exe names whichever process follows it; a stored link
// needs the real path. Throws when the link cannot be read.
fs::path selfPath() {
    return fs::read_symlink("/proc/self/exe");
}

// The second field of statm counts resident pages, so 1000 pages of 4096 bytes give 4096000.
// Returns 0 when the file cannot be opened or parsed.
std::size_t residentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    unsigned long size = 0;
    unsigned long resident = 0;
    int read = std::fscanf(file, "%lu %lu", &size, &resident);
    std::fclose(file);
    if (read != 2) return 0;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

namespace {

/// The machine folder, removed when the program ends.
class BenchMachine {
  public:
    /// `variables` firmware variables besides the profile's; the extra
    /// tools only on the machine without them.
    /// A store of `bytes` bytes of names and values, written as nvram writes.
    struct Filled {
        // Wrapped in its own type because the other constructor also takes a std::size_t.
        std::size_t bytes;
    };
    explicit BenchMachine(Filled filled) {
        base::Result<macsim::Machine> opened =
            macsim::Machine::open(testing::makeSimulatedMac(m_parent.path()));
        if (!opened) throw std::runtime_error(opened.error().message);
        m_machine = std::move(*opened);
        platform::PlistDictionary variables;
        constexpr std::size_t kMostForOne = 4096;
        char name[64];
        // Each variable takes up to 4096 bytes, its name included. 10000 bytes become three
        // variables of 4096, 4096 and 1808; the 13 characters of "bench-fill-01" leave 4083 for
        // the first value.
        for (std::size_t i = 1, left = filled.bytes; left > 0; ++i) {
            std::snprintf(name, sizeof name, "bench-fill-%02zu", i);
            const std::size_t size = std::min(left, kMostForOne);
            // The last piece must be longer than its name, or the subtraction below would wrap or
            // leave an empty value: 4100 bytes leave a piece of 4, which throws.
            if (size <= std::strlen(name)) throw std::runtime_error("a store too small to fill");
            variables[name] = std::string(size - std::strlen(name), 'v');
            left -= size;
        }
        const std::string bytes = macsim::storeBytes(variables);
        if (!macsim::writeFileAtomically(m_machine->resolve(macsim::kNvramStorePath), bytes,
                                         std::nullopt, macsim::storeMark(bytes)))
            throw std::runtime_error("Cannot write the benchmark machine's firmware variables");
    }

    // A count of 0, the default, leaves the profile's store as it is and adds the two tool links
    // instead.
    explicit BenchMachine(std::size_t variables = 0) {
        base::Result<macsim::Machine> opened =
            macsim::Machine::open(testing::makeSimulatedMac(m_parent.path()));
        if (!opened) throw std::runtime_error(opened.error().message);
        m_machine = std::move(*opened);
        if (variables > 0) {
            addVariables(variables);
            return;
        }
        fs::create_directories(m_machine->resolve(kEchoToolPath).parent_path());
        // The target is the host's own echo; only the link lies inside the machine's folder.
        fs::create_symlink("/bin/echo", m_machine->resolve(kEchoToolPath));
        fs::create_symlink(selfPath(), m_machine->resolve(kEmitToolPath));
    }
    BenchMachine(const BenchMachine&) = delete;
    BenchMachine& operator=(const BenchMachine&) = delete;

    const macsim::Machine& machine() const { return *m_machine; }

  private:
    // Reads the whole store, adds to a copy of its dictionary and writes everything back, so the
    // profile's variables survive unless a name matches.
    void addVariables(std::size_t count) {
        const fs::path store = m_machine->resolve(macsim::kNvramStorePath);
        plist::ParseResult parsed = plist::parseFile(store);
        if (!parsed || !parsed->value.dictionary())
            throw std::runtime_error("Cannot read the benchmark machine's firmware variables");
        platform::PlistDictionary variables = *parsed->value.dictionary();
        char name[64];
        for (std::size_t i = 1; i <= count; ++i) {
            std::snprintf(name, sizeof name, "bench-variable-%05zu", i);
            variables[name] = "value " + std::to_string(i);
        }
        const std::string bytes =
            plist::serialize(platform::PlistValue(std::move(variables)), plist::Format::Xml);
        // The result of fclose counts too, since buffered bytes may fail to reach the file only
        // then.
        std::FILE* file = std::fopen(store.c_str(), "wb");
        if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
            std::fclose(file) != 0)
            throw std::runtime_error("Cannot write the benchmark machine's firmware variables");
    }

    // Declared before m_machine, so the folder exists before a machine is opened in it and is
    // destroyed after that machine.
    testing::TemporaryFolder m_parent{"archvane-bench"};
    std::optional<macsim::Machine> m_machine;
};

// The shift is done in std::size_t because 2 << 30 is 2147483648, one more than a 32-bit int
// holds.
constexpr std::size_t kBallastBytes = std::size_t{2} << 30;

// Null while nothing is mapped; makeParent relies on this to map and unmap only once.
void* g_ballast = nullptr;

std::map<std::string, double>& means() {
    static std::map<std::string, double> table;
    return table;
}

}  // namespace

const macsim::Machine& benchMachine() {
    static BenchMachine machine;
    return machine.machine();
}

// The map owns each machine through a pointer, so references returned earlier stay valid as it
// grows. If construction throws, the entry stays null and the next call tries again.
const macsim::Machine& benchMachineWithVariables(std::size_t count) {
    static std::map<std::size_t, std::unique_ptr<BenchMachine>> machines;
    std::unique_ptr<BenchMachine>& machine = machines[count];
    if (!machine) machine = std::make_unique<BenchMachine>(count);
    return machine->machine();
}

const macsim::Machine& benchMachineWithStoreOf(std::size_t bytes) {
    static std::map<std::size_t, std::unique_ptr<BenchMachine>> machines;
    std::unique_ptr<BenchMachine>& machine = machines[bytes];
    if (!machine) machine = std::make_unique<BenchMachine>(BenchMachine::Filled{bytes});
    return machine->machine();
}

void makeParent(ParentSize size) {
    if (size == ParentSize::AsItIs) {
        if (g_ballast) ::munmap(g_ballast, kBallastBytes);
        g_ballast = nullptr;
        return;
    }
    if (g_ballast) return;
    void* memory =
        ::mmap(nullptr, kBallastBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("Cannot map 2 GiB");
    // Writing one byte per page makes every page resident and private: the
    // page tables a fork would have to copy are all there.
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Volatile keeps the compiler from dropping writes that nothing reads back.
    auto* bytes = static_cast<volatile unsigned char*>(memory);
    for (std::size_t at = 0; at < kBallastBytes; at += page) bytes[at] = 1;
    g_ballast = memory;
}

// A later figure replaces an earlier one of the same name, so when the library repeats a benchmark
// with more iterations, the last run's mean stays.
void recordMeanSeconds(const std::string& name, double seconds) {
    means()[name] = seconds;
}

// Empty when the named benchmark has recorded nothing in this run, for instance because a filter
// left it out; callers then omit their ratio.
std::optional<double> recordedMeanSeconds(const std::string& name) {
    auto it = means().find(name);
    if (it == means().end()) return std::nullopt;
    return it->second;
}

// Sets `why` only on failure, so it must point to a string. The status is an exit code if the
// child exited, otherwise a signal number.
bool reapedCleanly(pid_t processId, std::string* why) {
    std::optional<platform::ReapedChild> child = macsim::waitForChild(processId);
    if (child && child->succeeded()) return true;
    *why = !child          ? "the child was lost"
           : child->exited ? "the child exited with " + std::to_string(child->status)
                           : "the child was killed by signal " + std::to_string(child->status);
    return false;
}

}  // namespace archvane::bench
