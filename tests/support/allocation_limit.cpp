// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a program under test (LD_PRELOAD), this makes every
// allocation larger than ARCHVANE_TEST_ALLOCATION_LIMIT bytes fail as it
// fails when memory is exhausted: malloc returns null with ENOMEM, so that
// operator new throws std::bad_alloc. Smaller allocations go to the C
// library as ever. Linux lets a process grow far past the memory there is
// rather than fail, so this is how a test sees what a program does when an
// allocation fails, at a place of the test's choosing (a file larger than
// the limit that the program reads whole).

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
// The C library's own allocator, under the names glibc exports it by.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace {

// Read on first use: getenv neither allocates nor takes a lock.
std::size_t g_limit = 0;
bool g_read = false;

bool refused(std::size_t size) {
    if (!g_read) {
        const char* text = std::getenv("ARCHVANE_TEST_ALLOCATION_LIMIT");
        g_limit = text ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) : SIZE_MAX;
        g_read = true;
    }
    if (size <= g_limit) return false;
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* malloc(std::size_t size) {
    return refused(size) ? nullptr : __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return __libc_calloc(count, size);  // it refuses
    return refused(count * size) ? nullptr : __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void* realloc(void* pointer, std::size_t size) {
    return refused(size) ? nullptr : __libc_realloc(pointer, size);
}

}  // extern "C"
