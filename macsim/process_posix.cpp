#include "macsim/process_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

extern char** environ;

namespace archvane::macsim {

// --- PosixPipe --------------------------------------------------------------

std::unique_ptr<PosixPipe> PosixPipe::make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    return std::unique_ptr<PosixPipe>(new PosixPipe(fds[0], fds[1]));
}

PosixPipe::~PosixPipe() {
    closeWriteEnd();
    if (m_readFd >= 0) ::close(m_readFd);
}

void PosixPipe::closeWriteEnd() {
    if (m_writeFd >= 0) ::close(m_writeFd);
    m_writeFd = -1;
}

platform::Bytes PosixPipe::readDataToEndOfFile() {
    closeWriteEnd();
    if (m_readFd < 0) return {};
    // The output is read into blocks that are not zero-filled and never
    // moved, then copied once into a buffer of the exact size. Growing one
    // buffer as the output comes would zero-fill and copy it again at every
    // step and touch twice the memory; the blocks, freed at the end, are
    // reused by the allocator for the next capture.
    constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
    constexpr std::size_t kLargestBlock = std::size_t{4} << 20;
    struct Block {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    std::vector<Block> blocks;
    std::size_t total = 0;
    for (;;) {
        if (blocks.empty() || blocks.back().used == blocks.back().capacity) {
            std::size_t capacity =
                blocks.empty() ? kFirstBlock : std::min(blocks.back().capacity * 2, kLargestBlock);
            blocks.push_back(
                {std::make_unique_for_overwrite<std::uint8_t[]>(capacity), capacity, 0});
        }
        Block& block = blocks.back();
        ssize_t n = ::read(m_readFd, block.bytes.get() + block.used, block.capacity - block.used);
        if (n < 0 && errno == EINTR) continue;
        // End of file comes only when every writer, the child and whatever it
        // left holding the pipe, has closed it. A read error ends the output
        // as well: what was read so far is what the tool gave.
        if (n <= 0) break;
        block.used += static_cast<std::size_t>(n);
        total += static_cast<std::size_t>(n);
    }
    platform::Bytes bytes;
    bytes.reserve(total);
    for (const Block& block : blocks)
        bytes.insert(bytes.end(), block.bytes.get(), block.bytes.get() + block.used);
    return bytes;
}

// --- Spawning and reaping ----------------------------------------------------

namespace {

std::string variableName(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

}  // namespace

SpawnResult spawnChild(const std::string& executable, const std::vector<std::string>& argv,
                       const SpawnOptions& options) {
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        bool replaced = false;
        for (const std::string& override : options.environmentOverrides) {
            replaced |= variableName(override) == variableName(text);
        }
        if (!replaced) environment.push_back(std::move(text));
    }
    for (const std::string& override : options.environmentOverrides)
        environment.push_back(override);

    std::vector<char*> argvPointers;
    for (const std::string& argument : argv)
        argvPointers.push_back(const_cast<char*>(argument.c_str()));
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (std::string& entry : environment) envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int error = posix_spawn_file_actions_init(&actions)) return {-1, error};
    if (int error = posix_spawnattr_init(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        return {-1, error};
    }
    int error = 0;
    if (options.standardOutput >= 0) {
        // dup2 leaves the copy without close-on-exec, so only descriptor 1
        // carries the pipe into the child.
        error = posix_spawn_file_actions_adddup2(&actions, options.standardOutput, STDOUT_FILENO);
    }
    // Close-on-exec covers our own descriptors; this covers the ones that
    // libraries of the host opened without it.
    if (!error) error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The child starts with no signal blocked and every signal at its default
    // action: the host may hold SIGTERM/SIGINT (sudden termination) or ignore
    // SIGPIPE, and an exec'd tool would inherit both.
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    if (!error) error = posix_spawnattr_setsigmask(&attributes, &empty);
    if (!error) error = posix_spawnattr_setsigdefault(&attributes, &all);
    if (!error) {
        error =
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    pid_t pid = -1;
    if (!error) {
        // glibc's posix_spawn reports a failed exec (missing file, no execute
        // permission) as its result, so no child is left to reap then.
        error = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argvPointers.data(),
                            envPointers.data());
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error) return {-1, error};
    return {pid, 0};
}

std::optional<platform::ReapedChild> waitForChild(pid_t processId) {
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(processId, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != processId) return std::nullopt;
    platform::ReapedChild child;
    child.processId = reaped;
    child.exited = WIFEXITED(status);
    child.status = child.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return child;
}

void reapInBackground(pid_t processId) {
    if (processId <= 0) return;
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(processId, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != 0) return;  // reaped now, or not our child
    try {
        std::thread([processId] { (void)waitForChild(processId); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: wait here rather than leave a zombie.
        (void)waitForChild(processId);
    }
}

// --- PosixTask --------------------------------------------------------------

PosixTask::~PosixTask() {
    if (m_pid > 0 && !m_reaped) reapInBackground(m_pid);
}

void PosixTask::launch() {
    if (m_pid > 0)
        throw platform::LaunchException("The task " + m_launchPath + " was already launched");
    PosixPipe* pipe = nullptr;
    if (m_standardOutput) {
        pipe = dynamic_cast<PosixPipe*>(m_standardOutput);
        if (!pipe || pipe->writeFd() < 0) {
            throw platform::LaunchException("The standard output of " + m_launchPath +
                                            " is not an open pipe of this system");
        }
    }
    std::filesystem::path executable = m_machine.resolve(m_launchPath);
    if (executable.empty()) {
        if (pipe) pipe->closeWriteEnd();
        throw platform::LaunchException("Cannot launch " + m_launchPath +
                                        ": not an absolute path inside the machine");
    }
    std::vector<std::string> argv{m_launchPath};
    argv.insert(argv.end(), m_arguments.begin(), m_arguments.end());
    SpawnOptions options;
    options.standardOutput = pipe ? pipe->writeFd() : -1;
    SpawnResult result = spawnChild(executable.string(), argv, options);
    // The host gives up its writing end whatever happened, so that the reader
    // sees end of file once the child (if any) is done with it.
    if (pipe) pipe->closeWriteEnd();
    if (result.error) {
        throw platform::LaunchException("Cannot launch " + m_launchPath + ": " +
                                        std::system_category().message(result.error));
    }
    m_pid = result.processId;
}

void PosixTask::waitUntilExit() {
    if (m_pid <= 0 || m_reaped) return;
    std::optional<platform::ReapedChild> child = waitForChild(m_pid);
    m_reaped = true;
    if (!child) return;  // someone else reaped it: the status is unknown
    m_terminationStatus = child->exited ? child->status : 128 + child->status;
}

}  // namespace archvane::macsim
