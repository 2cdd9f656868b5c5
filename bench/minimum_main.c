// SPDX-License-Identifier: GPL-3.0-or-later
/* The least a status can cost on this machine: a statically linked C
 * program that does the same job by hand. It reads the bundle's files (its
 * information, its interface resource, its English strings tables) and
 * machine.plist, starts one child (itself, statically linked too) that
 * pipes nvram.plist back, and prints the kernel that boot-args names.
 *   archvane-bench-minimum BUNDLE MACHINE
 * As the child: archvane-bench-minimum --cat FILE. */

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static char buffer[1 << 20];

/* Reads the file whole into `buffer`; its length, or -1. */
static long readWhole(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    long total = 0;
    for (;;) {
        ssize_t n = read(fd, buffer + total, sizeof buffer - 1 - (size_t)total);
        if (n <= 0) break;
        total += n;
    }
    close(fd);
    buffer[total] = '\0';
    return total;
}

static int catFile(const char* path) {
    long length = readWhole(path);
    if (length < 0) return 1;
    return write(STDOUT_FILENO, buffer, (size_t)length) == length ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--cat") == 0) return catFile(argv[2]);
    if (argc != 3) {
        fputs("usage: archvane-bench-minimum BUNDLE MACHINE\n", stderr);
        return 2;
    }
    static const char* const bundleFiles[] = {
        "Contents/Info.plist", "Contents/Resources/ArchvanePref.interface",
        "Contents/Resources/en.lproj/ArchvanePref.strings",
        "Contents/Resources/en.lproj/InfoPlist.strings"};
    char path[4096];
    for (size_t i = 0; i < sizeof bundleFiles / sizeof bundleFiles[0]; ++i) {
        snprintf(path, sizeof path, "%s/%s", argv[1], bundleFiles[i]);
        if (readWhole(path) < 0) return 1;
    }
    snprintf(path, sizeof path, "%s/machine.plist", argv[2]);
    if (readWhole(path) < 0) return 1;

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    snprintf(path, sizeof path, "%s/nvram.plist", argv[2]);
    char* childArgv[] = {argv[0], "--cat", path, NULL};
    pid_t child;
    if (posix_spawn(&child, "/proc/self/exe", &actions, NULL, childArgv, environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    long total = 0;
    for (;;) {
        ssize_t n = read(out[0], buffer + total, sizeof buffer - 1 - (size_t)total);
        if (n <= 0) break;
        total += n;
    }
    close(out[0]);
    buffer[total] = '\0';
    int status = 0;
    if (waitpid(child, &status, 0) != child || status != 0) return 1;
    printf("next: %s\n", strstr(buffer, "arch=x86_64") ? "x86_64" : "i386");
    return 0;
}
