// SPDX-License-Identifier: GPL-3.0-or-later
/* The simulated Mac's /usr/sbin/nvram, as light as the Mac's own: a small
 * static program that serves the one command line every load of the pane
 * runs, `nvram -xp`, and hands every other one to the full tool (macsim,
 * started as nvram) with the same arguments and environment.
 *
 * It serves `nvram -xp` only where the result is sure to be what the full
 * tool gives: the store carries the mark of its writer (nvram_store_mark.h)
 * and its bytes match it, so they are exactly what the full tool prints of
 * it; the machine, the log and the handed-down lock are in the plain case
 * the full tool meets every time. Then it does what the full tool does for
 * `-xp` and nothing more: finds the machine (MACSIM_ROOT, with
 * MACSIM_ROOT_LOCKED the descriptor that holds its lock), opens every file
 * inside the machine folder (openat2, RESOLVE_IN_ROOT), appends the same
 * line to var/log/macsim.log (not with MACSIM_READ_ONLY), and copies the
 * store's bytes to standard output. It never reads the store as a property
 * list: the reader that prints the store is the one that wrote its mark.
 *
 * Anything else goes to the full tool before this program has changed
 * anything: another command line, a store without the mark or not matching
 * it, a machine the full tool would refuse, a log it would make, refuse or
 * warn of, a kernel without openat2. The full tool then says what is to be
 * said, in its words. */

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <linux/stat.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "macsim/nvram_store_mark.h"

/* The full tool's program from this one's folder: the install and the
 * build tree put both at the same places relative to each other. */
#ifndef ARCHVANE_TOOL_TO_MACSIM
#define ARCHVANE_TOOL_TO_MACSIM "../../../bin/macsim"
#endif

extern char** environ;

/* The store, with one byte of room to tell a store past the limit. */
static unsigned char g_store[MACSIM_STORE_MARK_MAX_BYTES + 1];

/* Gives the command line, as it came, to the full tool. A program that
 * someone other than the user and root can change is not started: the host
 * looked at this program and the folders on its way before it started it,
 * not at the folder of the one it hands over to. Returns only on failure,
 * with the exit status. */
static int handOver(char** argv) {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) goto cannot;
    self[length] = '\0';
    char* slash = strrchr(self, '/');
    if (!slash) goto cannot;
    *slash = '\0';

    int folder = open(self, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) goto cannot;
    /* One name at a time, no link followed: what is looked at is what runs. */
    char relative[] = ARCHVANE_TOOL_TO_MACSIM;
    char* name = relative;
    const uid_t user = geteuid();
    for (;;) {
        char* end = strchr(name, '/');
        const int last = end == NULL;
        if (!last) *end = '\0';
        int next = openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY));
        close(folder);
        if (next < 0) goto cannot;
        folder = next;
        struct stat entry;
        if (fstat(folder, &entry) != 0) goto cannot;
        if (strcmp(name, "..") != 0 && ((entry.st_uid != 0 && entry.st_uid != user) ||
                                        (entry.st_mode & (S_IWGRP | S_IWOTH)))) {
            fputs(
                "nvram: the full tool beside this program can be changed by someone other "
                "than you and root; it is not started\n",
                stderr);
            return 1;
        }
        if (last) {
            if (!S_ISREG(entry.st_mode)) goto cannot;
            break;
        }
        name = end + 1;
    }
    /* The full tool acts as the tool its name says. */
    const char* invoked = argv[0] ? strrchr(argv[0], '/') : NULL;
    invoked = invoked ? invoked + 1 : argv[0];
    if (!invoked || strcmp(invoked, "nvram") != 0) argv[0] = (char*)"nvram";
    syscall(SYS_execveat, folder, "", argv, environ, AT_EMPTY_PATH);
cannot:
    fprintf(stderr, "nvram: cannot start the full tool beside this program: %s\n", strerror(errno));
    return 1;
}

/* `path` below the machine folder `root`, opened inside it as the full
 * tool opens it; -1 on any failure (the full tool would say why). */
static int openInRoot(int root, const char* path, int flags, mode_t mode) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = (uint64_t)(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        long fd = syscall(SYS_openat2, root, path, &how, sizeof how);
        if (fd >= 0) return (int)fd;
        if (errno != EINTR) return -1;
    }
}

static int placeOf(int fd, struct statx* status) {
    return (int)syscall(SYS_statx, fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT,
                        STATX_BASIC_STATS | STATX_MNT_ID, status);
}

/* Both on one mount: the same device, and the same mount where both are
 * known. */
static int sameMount(const struct statx* a, const struct statx* b) {
    if (a->stx_dev_major != b->stx_dev_major || a->stx_dev_minor != b->stx_dev_minor) return 0;
    if ((a->stx_mask & STATX_MNT_ID) && (b->stx_mask & STATX_MNT_ID))
        return a->stx_mnt_id == b->stx_mnt_id;
    return 1;
}

/* Writes all of `size` bytes; 0 when done. */
static int writeAll(int fd, const void* bytes, size_t size) {
    const char* at = bytes;
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        at += n;
        size -= (size_t)n;
    }
    return 0;
}

/* Appends this run's line to the machine's log, as the full tool does;
 * 0 when it is written, -1 where the full tool would do something else:
 * make the log's folder, refuse a log leading out of the machine (nothing
 * is written then), or warn of a write that failed (the full tool's own
 * write then fails as this one did, past the same size limit or on the same
 * full disk, and it says so). */
static int appendToLog(int root, int privileged) {
    time_t now = time(NULL);
    struct tm utc;
    if (!gmtime_r(&now, &utc)) return -1;
    char line[96];
    int length = snprintf(line, sizeof line, "%04d-%02d-%02dT%02d:%02d:%02dZ nvram %s -xp\n",
                          utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                          utc.tm_sec, privileged ? "privileged" : "user");
    if (length <= 0 || (size_t)length >= sizeof line) return -1;

    struct statx machine, folder, log;
    int folderFd = openInRoot(root, "var/log", O_PATH | O_DIRECTORY, 0);
    if (folderFd < 0) return -1;
    const int folderKnown = placeOf(folderFd, &folder) == 0;
    close(folderFd);
    if (!folderKnown || placeOf(root, &machine) != 0 || !sameMount(&folder, &machine)) return -1;

    int logFd = openInRoot(root, "var/log/macsim.log",
                           O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, 0644);
    if (logFd < 0) return -1;
    if (placeOf(logFd, &log) != 0 || !S_ISREG(log.stx_mode) || log.stx_nlink > 1 ||
        !sameMount(&log, &machine)) {
        close(logFd);
        return -1;
    }
    /* A line past the file-size limit fails (EFBIG) instead of ending this
     * program; a SIGXFSZ that the write raised is discarded. */
    sigset_t fileSize, previous;
    sigemptyset(&fileSize);
    sigaddset(&fileSize, SIGXFSZ);
    const int held = sigprocmask(SIG_BLOCK, &fileSize, &previous) == 0;
    const int written = writeAll(logFd, line, (size_t)length);
    if (held) {
        if (!sigismember(&previous, SIGXFSZ)) {
            const struct timespec zero = {0, 0};
            while (sigtimedwait(&fileSize, NULL, &zero) == SIGXFSZ) {
            }
        }
        sigprocmask(SIG_SETMASK, &previous, NULL);
    }
    close(logFd);
    return written;
}

/* The variable's value is "1" (a flag the host sets). */
static int isOne(const char* name) {
    const char* value = getenv(name);
    return value && strcmp(value, "1") == 0;
}

int main(int argc, char** argv) {
    if (argc != 2 || strcmp(argv[1], "-xp") != 0) return handOver(argv);

    /* The machine, as the full tool opens it. */
    const char* rootPath = getenv("MACSIM_ROOT");
    if (!rootPath || !*rootPath) return handOver(argv);
    int root = open(rootPath, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return handOver(argv);
    char procPath[32], real[PATH_MAX];
    snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", root);
    ssize_t realLength = readlink(procPath, real, sizeof real);
    if (realLength <= 0 || (size_t)realLength == sizeof real) return handOver(argv);
    int description = openInRoot(root, "machine.plist", O_PATH, 0);
    struct stat entry;
    if (description < 0 || fstat(description, &entry) != 0 || !S_ISREG(entry.st_mode))
        return handOver(argv);
    close(description);

    /* A lock handed down with the folder: the full tool only takes it over
     * for a `-xp`, after making sure it is the machine folder's. */
    static const char handed[] = "/proc/self/fd/";
    if (isOne("MACSIM_ROOT_LOCKED") && strncmp(rootPath, handed, sizeof handed - 1) == 0) {
        const char* number = rootPath + sizeof handed - 1;
        long fd = 0;
        if (!*number) return handOver(argv);
        for (const char* digit = number; *digit; ++digit) {
            if (*digit < '0' || *digit > '9' || fd > INT_MAX / 10) return handOver(argv);
            fd = fd * 10 + (*digit - '0');
        }
        struct stat lock, own;
        if (fd > INT_MAX || fstat((int)fd, &lock) != 0 || fstat(root, &own) != 0 ||
            !S_ISDIR(lock.st_mode) || lock.st_dev != own.st_dev || lock.st_ino != own.st_ino)
            return handOver(argv);
    }
    const char* euid = getenv("MACSIM_EUID");
    const int privileged = euid && strcmp(euid, "0") == 0;
    const char* readOnly = getenv("MACSIM_READ_ONLY");
    const int logged = !(readOnly && *readOnly && strcmp(readOnly, "0") != 0);

    /* The store, whole, and its mark: read before anything is written, so
     * that a store this program does not serve is handed over with nothing
     * done. */
    int store = openInRoot(root, "nvram.plist", O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
    if (store < 0 || fstat(store, &entry) != 0 || !S_ISREG(entry.st_mode) ||
        (uintmax_t)entry.st_size > MACSIM_STORE_MARK_MAX_BYTES)
        return handOver(argv);
    char mark[MACSIM_STORE_MARK_DIGITS], expected[MACSIM_STORE_MARK_DIGITS];
    if (fgetxattr(store, MACSIM_STORE_MARK_ATTRIBUTE, mark, sizeof mark) != (ssize_t)sizeof mark)
        return handOver(argv);
    size_t filled = 0;
    for (;;) {
        ssize_t n = read(store, g_store + filled, sizeof g_store - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return handOver(argv);
        if (n == 0) break;
        filled += (size_t)n;
        if (filled == sizeof g_store) return handOver(argv);
    }
    close(store);
    macsimStoreMark(g_store, filled, expected);
    if (memcmp(mark, expected, sizeof mark) != 0) return handOver(argv);

    if (logged && appendToLog(root, privileged) != 0) return handOver(argv);
    /* As the full tool's output, whatever becomes of it: a reader that went
     * away ends this program as it ends the full tool (SIGPIPE), and an
     * output that cannot be written is not an error of the tool's. */
    (void)writeAll(STDOUT_FILENO, g_store, filled);
    return 0;
}
