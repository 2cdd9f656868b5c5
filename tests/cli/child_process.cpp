/*
 * Runs one program to completion with fork and execve and hands back its exit status and output.
 * The input is written to a file first, the child puts that file and two output files on its
 * standard streams, and the parent reads the output once waitpid has returned. With files instead
 * of pipes neither side can block on a full pipe. The files stay in the scratch folder.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace archvane::cli::testing {

namespace {

// A file that cannot be opened reads as an empty string, so a child that ended before making its
// output files still gives a result.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ChildResult runChild(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, const std::string& input,
                     const std::filesystem::path& scratch) {
    static int counter = 0;
    // The process id keeps test processes sharing a scratch folder apart, the counter the runs
    // within one: child-4321-0, then child-4321-1.
    std::string stem =
        (scratch / ("child-" + std::to_string(getpid()) + "-" + std::to_string(counter++)))
            .string();
    std::string inPath = stem + ".in", outPath = stem + ".out", errPath = stem + ".err";
    {
        // The block closes the file, so the input is complete on disk before the child opens it.
        std::ofstream in(inPath, std::ios::binary);
        in << input;
    }
    std::vector<std::string> argvStrings{program.string()};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    // These pointers lead into argvStrings, which must not grow or move until execve has used
    // them.
    for (std::string& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = environment;
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open(inPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        // Only async-signal-safe calls after fork: _exit, not exit.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    ChildResult result;
    // A child ended by a signal has no exit code and gives -1; 126 and 127 come from the child
    // branch above.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readAll(outPath);
    result.err = readAll(errPath);
    return result;
}

}  // namespace archvane::cli::testing
