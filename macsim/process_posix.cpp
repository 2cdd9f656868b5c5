// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/process_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "base/ending_signals.h"
#include "base/interrupts.h"

extern char** environ;

namespace archvane::macsim {

namespace {

/// The milliseconds poll() waits for at most until `deadline`, rounded up so
/// that a wait never ends just before it; -1 for no deadline.
int pollTimeout(Deadline deadline) {
    if (deadline == Deadline::max()) return -1;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Deadline::duration::zero()) return 0;
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return milliseconds > 60'000 ? 60'000 : static_cast<int>(milliseconds);
}

/// Reads `fd` into the space `room()` gives, reporting each read to
/// `filled`, until end of file, `deadline`, more than `limit` bytes (then
/// only the bytes up to the limit are reported) or the exit of the child
/// that writes to it, when `exited` is that child's process descriptor. The
/// descriptor is made non-blocking, so that data already there is read
/// without a poll and a poll waits only when the pipe is empty.
///
/// A child that exited has said all it will: a process it left behind may
/// hold the pipe open for ever, and end of file would then come only at the
/// deadline, with the answer thrown away. So once the pipe is empty and the
/// child has exited, `onExit` ends what it left (its group), the bytes the
/// pipe holds at that moment are read (everything the child wrote is among
/// them: its writes ended before it did), and the read ends.
template <typename Room, typename Filled, typename OnExit>
ReadEnd readInto(int fd, Deadline deadline, std::size_t limit, int exited, Room room, Filled filled,
                 OnExit onExit) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::size_t total = 0;
    // After the writer's exit, how many bytes are still to be taken.
    std::optional<std::size_t> rest;
    for (;;) {
        auto [at, size] = room();
        // One byte past the limit tells a child that gives more from one
        // that gives exactly the limit.
        const std::size_t left = limit - total;
        size = std::min(size, left == SIZE_MAX ? left : left + 1);
        if (rest) size = std::min(size, *rest);
        const ssize_t n =
            base::retryOnInterrupt([&, at = at, size = size] { return ::read(fd, at, size); });
        if (n > 0) {
            const auto got = static_cast<std::size_t>(n);
            if (got > left) {
                if (left > 0) filled(left);
                return ReadEnd::Overflow;
            }
            total += got;
            filled(got);
            if (rest && (*rest -= got) == 0) return ReadEnd::WriterExited;
            continue;
        }
        if (n == 0) return ReadEnd::EndOfFile;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadEnd::Failed;
        if (rest) return ReadEnd::WriterExited;
        if (std::chrono::steady_clock::now() >= deadline) return ReadEnd::TimedOut;
        pollfd ready[2] = {{fd, POLLIN, 0}, {exited, POLLIN, 0}};
        const int polled = ::poll(ready, exited >= 0 ? 2 : 1, pollTimeout(deadline));
        if (polled < 0 && errno != EINTR) return ReadEnd::Failed;
        // Data or the end of the pipe come first: they are read as ever.
        if (polled > 0 && ready[0].revents == 0 && (ready[1].revents & POLLIN)) {
            onExit();
            int held = 0;
            if (::ioctl(fd, FIONREAD, &held) != 0 || held <= 0) return ReadEnd::WriterExited;
            rest = static_cast<std::size_t>(held);
        }
    }
}

}  // namespace

// --- PosixPipe --------------------------------------------------------------

std::unique_ptr<PosixPipe> PosixPipe::make(std::size_t limit) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    return std::unique_ptr<PosixPipe>(new PosixPipe(fds[0], fds[1], limit));
}

platform::Bytes PosixPipe::readDataToEndOfFile() {
    closeWriteEnd();
    if (!m_readEnd) return {};
    const Deadline deadline =
        m_child ? m_child->deadline() : std::chrono::steady_clock::time_point::max();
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
    // The output ends when every writer has closed the pipe, or when the
    // child has exited (whatever it left holding the pipe is then ended). A
    // read error ends the output as well: what was read so far is what the
    // tool gave.
    const ReadEnd end = readInto(
        m_readEnd.get(), deadline, m_limit, m_child ? m_child->exitDescriptor() : -1,
        [&]() -> std::pair<std::uint8_t*, std::size_t> {
            if (blocks.empty() || blocks.back().used == blocks.back().capacity) {
                std::size_t capacity = blocks.empty()
                                           ? kFirstBlock
                                           : std::min(blocks.back().capacity * 2, kLargestBlock);
                blocks.push_back(
                    {std::make_unique_for_overwrite<std::uint8_t[]>(capacity), capacity, 0});
            }
            Block& block = blocks.back();
            return {block.bytes.get() + block.used, block.capacity - block.used};
        },
        [&](std::size_t n) {
            blocks.back().used += n;
            total += n;
        },
        [&] { m_child->endWhatItLeft(); });
    if (end == ReadEnd::TimedOut) {
        // The deadline passed: what came so far is no whole output.
        m_child->expire();
        return {};
    }
    if (end == ReadEnd::Overflow) {
        // No tool of the Mac answers at such length: the rest is not read,
        // and what came is no answer.
        if (m_child) m_child->overflow(m_limit, "its output counts as unreadable");
        return {};
    }
    if (m_child) m_child->markOutputEnded();
    platform::Bytes bytes;
    bytes.reserve(total);
    for (const Block& block : blocks)
        bytes.insert(bytes.end(), block.bytes.get(), block.bytes.get() + block.used);
    if (m_child && m_child->keepsOutput()) m_child->setKeptOutput(bytes);
    return bytes;
}

// --- Spawning and reaping ----------------------------------------------------

namespace {

/// The children spawnChild started that are not reaped yet: whatever else is
/// a child of this process was left behind by them. A table of fixed size
/// whose slots are atomic, since the step that a signal ending the host runs
/// reads it inside the signal handler, where no lock may be taken: 0 is a
/// free slot, -1 one taken for a child about to be started.
constexpr std::size_t kChildSlots = 256;
std::atomic<pid_t> g_children[kChildSlots];
constexpr pid_t kSlotTaken = -1;
bool g_subreaper = false;

/// A free slot, taken for a child about to start; nothing when all are held.
std::optional<std::size_t> takeSlot() {
    for (std::size_t i = 0; i < kChildSlots; ++i) {
        pid_t free = 0;
        if (g_children[i].compare_exchange_strong(free, kSlotTaken)) return i;
    }
    return std::nullopt;
}

void forget(pid_t child) {
    if (child <= 0) return;
    for (std::atomic<pid_t>& slot : g_children) {
        pid_t held = child;
        if (slot.compare_exchange_strong(held, 0)) return;
    }
}

/// After a wait for `child` that failed: when the failure says it is no
/// child of this process (ECHILD: the kernel reaped it itself, as it does
/// for a host that ignores SIGCHLD, or someone else did), its record goes.
void forgetIfGone(pid_t child) {
    if (errno == ECHILD) forget(child);
}

bool isRemembered(pid_t child) {
    for (const std::atomic<pid_t>& slot : g_children)
        if (slot.load() == child) return true;
    return false;
}

/// Run when a signal ends the host: every child it started and has not
/// reaped is killed with its process group. A child leads a group of its
/// own, which neither the terminal's signals nor the host's end reach; left
/// alone, a hung tool would run on. Only kill(2), which is async-signal-safe.
void killEveryChildsGroup() {
    for (const std::atomic<pid_t>& slot : g_children) {
        const pid_t child = slot.load();
        if (child > 0) killProcessGroup(child);
    }
}

/// This process's children, from /proc/self/task/*/children (a child handed
/// to this process may be listed under any of its threads).
std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return children;
    while (dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/task/") + task->d_name + "/children";
        base::Result<base::Bytes> listed = base::readFile(path, 1 << 20);
        if (!listed) continue;
        const std::string text(listed->begin(), listed->end());
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = std::min(text.find(' ', at), text.size());
            if (end > at) children.push_back(static_cast<pid_t>(std::atoi(text.c_str() + at)));
            at = end + 1;
        }
    }
    ::closedir(tasks);
    return children;
}

/// How the child that waitpid reaped with `status` ended.
platform::ReapedChild reapedChild(pid_t processId, int status) {
    platform::ReapedChild child;
    child.processId = processId;
    child.exited = WIFEXITED(status);
    child.status = child.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return child;
}

std::string variableName(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

}  // namespace

base::Result<pid_t> spawnChild(const std::string& executable, const std::vector<std::string>& argv,
                               const SpawnOptions& options) {
    auto failure = [](int error) { return base::Error{error, base::errnoText(error)}; };
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        const std::string name = variableName(text);
        bool replaced = false;
        for (const std::string& override : options.environmentOverrides) {
            replaced |= variableName(override) == name;
        }
        for (const std::string& removed : options.environmentRemovals) replaced |= removed == name;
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

    // A handed descriptor numbered 0 to 2 (a host started with one of them
    // closed) would be overwritten by the child's own standard streams
    // before it is handed: a copy above them is handed instead.
    base::FileDescriptor raised;
    int handed = options.handedDescriptor;
    if (handed >= 0 && handed <= STDERR_FILENO) {
        raised = base::FileDescriptor(::fcntl(handed, F_DUPFD_CLOEXEC, kHandedDescriptor + 1));
        if (!raised) return failure(errno);
        handed = raised.get();
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int error = posix_spawn_file_actions_init(&actions)) return failure(error);
    if (int error = posix_spawnattr_init(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        return failure(error);
    }
    int error = 0;
    // dup2 leaves the copy without close-on-exec, so only descriptors 0 to 2
    // carry what they are given into the child.
    const int given[] = {options.standardInput, options.standardOutput, options.standardError};
    for (int target = 0; target < 3 && !error; ++target) {
        if (given[target] >= 0)
            error = posix_spawn_file_actions_adddup2(&actions, given[target], target);
    }
    if (!error && options.standardInput < 0)
        error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // After 0 to 2, which may have been given a descriptor numbered 3. A
    // descriptor that is 3 already loses close-on-exec all the same.
    int firstClosed = STDERR_FILENO + 1;
    if (!error && handed >= 0) {
        error = posix_spawn_file_actions_adddup2(&actions, handed, kHandedDescriptor);
        firstClosed = kHandedDescriptor + 1;
    }
    // Close-on-exec covers our own descriptors; this covers the ones that
    // libraries of the host opened without it.
    if (!error) error = posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed);

    // The child starts with no signal blocked and every signal at its default
    // action: the host may hold SIGTERM/SIGINT (sudden termination) or ignore
    // SIGPIPE, and an exec'd tool would inherit both.
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    if (!error) error = posix_spawnattr_setsigmask(&attributes, &empty);
    if (!error) error = posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownProcessGroup) {
        // Group 0: the child's own id, set before it runs, so that a kill
        // of the group can never miss a process it started early.
        flags |= POSIX_SPAWN_SETPGROUP;
        if (!error) error = posix_spawnattr_setpgroup(&attributes, 0);
    }
    if (!error) error = posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    std::optional<std::size_t> slot;
    if (!error) {
        slot = takeSlot();
        if (!slot) error = EAGAIN;
    }
    if (!error) {
        // A signal that would end the host waits until the child is in its
        // slot, where the ending step finds it.
        const base::HeldEndingSignals held;
        // glibc's posix_spawn reports a failed exec (missing file, no execute
        // permission) as its result, so no child is left to reap then.
        error = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argvPointers.data(),
                            envPointers.data());
        g_children[*slot].store(error ? 0 : pid);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error) return failure(error);
    return pid;
}

void handMachineTo(const Machine& machine, SpawnOptions& options) {
    // While this process holds the machine folder's lock, the child gets the
    // descriptor that holds it: the same folder, and the lock with it.
    const int locked = machine.rootLockDescriptor();
    options.handedDescriptor = locked >= 0 ? locked : machine.folderDescriptor();
    options.environmentOverrides.insert(
        options.environmentOverrides.begin(),
        std::string(kRootVariable) + "=/proc/self/fd/" + std::to_string(kHandedDescriptor));
    if (locked >= 0)
        options.environmentOverrides.push_back(std::string(kRootLockedVariable) + "=1");
    for (const char* variable :
         {kEuidVariable, kReadOnlyVariable, kLogRefusedVariable, kRootLockedVariable})
        options.environmentRemovals.emplace_back(variable);
}

base::Result<void> refuseUntrustedTool(const Machine& machine, const std::string& macPath) {
    base::Result<std::optional<UntrustedPlace>> found =
        findUntrustedTool(machine, macPath, ::geteuid());
    if (!found) return std::move(found).error();
    if (!*found) return {};
    return base::Error{EPERM, describeUntrusted((*found)->entry) +
                                  ": someone other than you and root can change it"};
}

std::string handedToolPath(const std::string& toolPath) {
    return "/proc/self/fd/" + std::to_string(kHandedDescriptor) + "/" + toolPath;
}

std::optional<platform::ReapedChild> waitForChild(pid_t processId) {
    int status = 0;
    const pid_t reaped = base::retryOnInterrupt([&] { return ::waitpid(processId, &status, 0); });
    if (reaped != processId) {
        forgetIfGone(processId);
        return std::nullopt;
    }
    forget(reaped);
    return reapedChild(reaped, status);
}

void reapInBackground(pid_t processId) {
    if (processId <= 0) return;
    int status = 0;
    const pid_t reaped =
        base::retryOnInterrupt([&] { return ::waitpid(processId, &status, WNOHANG); });
    if (reaped == processId) forget(reaped);
    if (reaped < 0) forgetIfGone(processId);
    if (reaped != 0) return;  // reaped now, or not our child
    try {
        // The waiter takes no signal: a signal meant for the host is handled
        // by its own threads (a thread inherits the mask of its maker).
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        struct MaskBack {
            sigset_t mask;
            ~MaskBack() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
        } maskBack{previous};
        std::thread([processId] { (void)waitForChild(processId); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: wait here rather than leave a zombie.
        (void)waitForChild(processId);
    }
}

void killProcessGroup(pid_t processGroup) {
    if (processGroup <= 0) return;
    ::kill(-processGroup, SIGKILL);
    ::kill(processGroup, SIGKILL);
}

TimedWait waitForChildUntil(pid_t processId, Deadline deadline) {
    TimedWait result;
    // A process descriptor becomes readable when the child exits, so the
    // wait sleeps in poll() with the deadline as its timeout. The child is
    // not reaped yet, so its id cannot be taken by another process meanwhile.
    const base::FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, processId, 0)));
    std::chrono::milliseconds nap(1);
    for (;;) {
        int status = 0;
        const pid_t reaped =
            base::retryOnInterrupt([&] { return ::waitpid(processId, &status, WNOHANG); });
        if (reaped < 0) {  // not (or no longer) our child
            forgetIfGone(processId);
            break;
        }
        if (reaped == processId) {
            forget(reaped);
            result.child = reapedChild(reaped, status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            killProcessGroup(processId);
            result.timedOut = true;
            result.child = waitForChild(processId);
            break;
        }
        if (pidfd) {
            pollfd exited{pidfd.get(), POLLIN, 0};
            ::poll(&exited, 1, pollTimeout(deadline));
        } else {
            // No process descriptors on this kernel: look again after a nap
            // that grows to 20 ms, never past the deadline.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::this_thread::sleep_for(std::min({nap, left, std::chrono::milliseconds(20)}));
            nap *= 2;
        }
    }
    return result;
}

ReadEnd readUntil(int fd, ChildWatch& writer, std::size_t limit,
                  const std::function<void(const std::uint8_t*, std::size_t)>& sink) {
    std::uint8_t buffer[64 * 1024];
    return readInto(
        fd, writer.deadline(), limit, writer.exitDescriptor(),
        [&] {
            return std::pair<std::uint8_t*, std::size_t>{buffer, sizeof buffer};
        },
        [&](std::size_t n) { sink(buffer, n); }, [&] { writer.endWhatItLeft(); });
}

void becomeChildSubreaper() {
    g_subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

bool endChildrenWhenASignalEndsTheHost() {
    return base::runBeforeEndingBySignal(killEveryChildsGroup);
}

std::size_t endLeftoverChildren() {
    if (!g_subreaper) return 0;
    std::size_t ended = 0;
    // Each one ended hands its own children to this process: look again
    // until none is left (bounded, should a tool keep forking).
    for (int round = 0; round < 100; ++round) {
        std::vector<pid_t> leftovers;
        for (pid_t child : childrenOfThisProcess())
            if (child > 0 && !isRemembered(child)) leftovers.push_back(child);
        if (leftovers.empty()) break;
        for (pid_t child : leftovers) {
            // Not reaped yet, so the id is still this child's.
            killProcessGroup(child);
            int status = 0;
            if (base::retryOnInterrupt([&] { return ::waitpid(child, &status, 0); }) == child)
                ++ended;
        }
    }
    return ended;
}

std::string describeSize(std::size_t bytes) {
    if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string describeDuration(std::chrono::steady_clock::duration duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// --- ChildWatch -------------------------------------------------------------

ChildWatch::ChildWatch(pid_t processId, std::string command,
                       std::chrono::steady_clock::duration allowed,
                       std::function<void(const std::string&)> log, std::string aftermath)
    : m_processId(processId),
      m_command(std::move(command)),
      m_allowed(allowed),
      m_deadline(std::chrono::steady_clock::now() + allowed),
      m_log(std::move(log)),
      m_aftermath(std::move(aftermath)),
      // Opened while the child is not reaped, so the id is still its own.
      // Without process descriptors (before Linux 5.3) the output ends only
      // at end of file or the deadline.
      m_exited(static_cast<int>(::syscall(SYS_pidfd_open, processId, 0))) {}

void ChildWatch::endWhatItLeft() {
    // The child has exited but is not reaped: its group's id cannot have
    // been taken, and what is left in the group is what it started.
    if (m_processId > 0) ::kill(-m_processId, SIGKILL);
}

void ChildWatch::expire() {
    if (m_expired) return;
    killProcessGroup(m_processId);
    reportExpired();
}

void ChildWatch::overflow(std::size_t limit, const std::string& aftermath) {
    if (m_overflowed || m_expired) return;
    m_overflowed = true;
    killProcessGroup(m_processId);
    if (m_log)
        m_log(m_command + " gave more than " + describeSize(limit) +
              " of output: its process group was killed and " + aftermath + ".");
}

void ChildWatch::reportExpired() {
    if (m_expired) return;
    m_expired = true;
    if (m_log)
        m_log(m_command + " did not finish within " + describeDuration(m_allowed) +
              ": its process group was killed and " +
              (m_outputEnded ? std::string("the output it gave before it closed it is used")
                             : m_aftermath) +
              ".");
}

// --- PosixTask --------------------------------------------------------------

PosixTask::~PosixTask() {
    if (m_pid > 0 && !m_reaped) reapInBackground(m_pid);
}

void PosixTask::launch() {
    base::Result<void> started = start();
    if (started) return;
    if (m_options.onLaunchFailure) m_options.onLaunchFailure(m_launchPath, started.error());
    if (m_options.onFinished)
        m_options.onFinished(TaskRun{.launchPath = m_launchPath,
                                     .arguments = m_arguments,
                                     .launchFailure = started.error()});
    throw platform::LaunchException(started.error().message);
}

base::Result<void> PosixTask::start() {
    if (m_pid > 0) return base::Error{EBUSY, "The task " + m_launchPath + " was already launched"};
    PosixPipe* pipe = nullptr;
    if (m_standardOutput) {
        pipe = dynamic_cast<PosixPipe*>(m_standardOutput);
        if (!pipe || pipe->writeFd() < 0)
            return base::Error{EBADF, "The standard output of " + m_launchPath +
                                          " is not an open pipe of this system"};
    }
    // The host gives up its writing end whatever happens, so that the reader
    // sees end of file once the child (if any) is done with it.
    struct WriteEndGiver {
        PosixPipe* pipe;
        ~WriteEndGiver() {
            if (pipe) pipe->closeWriteEnd();
        }
    } giveUpWriteEnd{pipe};
    if (m_machine.resolve(m_launchPath).empty())
        return base::Error{
            EINVAL, "Cannot launch " + m_launchPath + ": not an absolute path inside the machine"};
    base::Result<std::string> tool = m_machine.toolPath(m_launchPath);
    if (!tool)
        return base::Error{tool.error().code,
                           "Cannot launch " + m_launchPath + ": " + tool.error().message};
    if (base::Result<void> trusted = refuseUntrustedTool(m_machine, m_launchPath); !trusted)
        return base::Error{trusted.error().code,
                           "Cannot launch " + m_launchPath + ": " + trusted.error().message};
    std::vector<std::string> argv{m_launchPath};
    argv.insert(argv.end(), m_arguments.begin(), m_arguments.end());
    SpawnOptions options;
    options.standardOutput = pipe ? pipe->writeFd() : -1;
    // Only a privileged launch runs a tool as administrator: handMachineTo
    // takes MACSIM_EUID out.
    handMachineTo(m_machine, options);
    options.environmentOverrides.insert(options.environmentOverrides.end(),
                                        m_options.environmentOverrides.begin(),
                                        m_options.environmentOverrides.end());
    options.ownProcessGroup = true;
    base::Result<pid_t> spawned = spawnChild(handedToolPath(*tool), argv, options);
    if (!spawned)
        return base::Error{spawned.error().code,
                           "Cannot launch " + m_launchPath + ": " + spawned.error().message};
    m_pid = *spawned;
    std::string command = m_launchPath;
    for (const std::string& argument : m_arguments) command += " " + argument;
    m_watch =
        std::make_shared<ChildWatch>(m_pid, std::move(command), m_options.deadline, m_options.log);
    if (m_options.onLaunch && m_options.onLaunch(m_launchPath, m_arguments)) m_watch->keepOutput();
    if (pipe) pipe->watch(m_watch);
    return {};
}

void PosixTask::waitUntilExit() {
    if (m_pid <= 0 || m_reaped) return;
    TimedWait waited = waitForChildUntil(m_pid, m_watch->deadline());
    m_reaped = true;
    if (waited.timedOut) m_watch->reportExpired();
    (void)endLeftoverChildren();
    if (waited.child) {
        const platform::ReapedChild& child = *waited.child;
        m_terminationStatus = child.exited ? child.status : 128 + child.status;
    }  // else someone else reaped it: the status is unknown
    if (m_options.onFinished)
        m_options.onFinished(TaskRun{.launchPath = m_launchPath,
                                     .arguments = m_arguments,
                                     .outputEnded = m_watch->outputEnded(),
                                     .timedOut = m_watch->expired(),
                                     .flooded = m_watch->overflowed(),
                                     .ended = waited.child,
                                     .output = m_watch->takeKeptOutput()});
}

}  // namespace archvane::macsim
