// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/* The mark the writer of the firmware variables leaves on a store whose
 * bytes are exactly what `nvram -xp` prints of it: an extended attribute of
 * nvram.plist holding a check sum of those bytes. The small nvram program
 * (macsim/tools/nvram_light.c) serves `nvram -xp` by copying such a store
 * out, without reading it as a property list; a store without the mark, or
 * whose bytes no longer match it (edited by hand, damaged, cut short), goes
 * to the full tool. The mark guards against accidents, not against someone
 * who may write the machine folder: whoever can do that decides what its
 * tools print anyway.
 *
 * C, so that the C++ writer and the C program share one definition. */

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* The extended attribute's name. */
#define MACSIM_STORE_MARK_ATTRIBUTE "user.macsim.nvram-xp"

/* Its value: the check sum as 16 lowercase hexadecimal digits. */
#define MACSIM_STORE_MARK_DIGITS 16

/* The largest store the small program copies out: four times what the
 * firmware holds of names and values (64 KiB), room for the XML around them.
 * A larger store goes to the full tool. */
#define MACSIM_STORE_MARK_MAX_BYTES (256u * 1024u)

/* The check sum of `size` bytes: the bytes as 64-bit words, each mixed into
 * the sum by a step that is one-to-one in the sum, so that a change of any
 * one word always changes the result; the length is part of it. Not a
 * cryptographic hash: it tells a store that changed by accident. */
static inline uint64_t macsimStoreCheckSum(const unsigned char* bytes, size_t size) {
    const uint64_t odd = 0xff51afd7ed558ccdull;
    uint64_t sum = 0x9e3779b97f4a7c15ull ^ (uint64_t)size;
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        uint64_t word;
        memcpy(&word, bytes + at, 8);
        sum = (sum ^ word) * odd;
        sum ^= sum >> 32;
    }
    uint64_t tail = 0;
    if (size > at) memcpy(&tail, bytes + at, size - at);
    sum = (sum ^ tail) * odd;
    sum ^= sum >> 33;
    sum *= 0xc4ceb9fe1a85ec53ull;
    sum ^= sum >> 33;
    return sum;
}

/* The mark's value for `size` bytes, in `digits` (MACSIM_STORE_MARK_DIGITS
 * characters, no terminating NUL). */
static inline void macsimStoreMark(const unsigned char* bytes, size_t size, char* digits) {
    static const char hex[] = "0123456789abcdef";
    uint64_t sum = macsimStoreCheckSum(bytes, size);
    for (int i = MACSIM_STORE_MARK_DIGITS - 1; i >= 0; --i) {
        digits[i] = hex[sum & 0xf];
        sum >>= 4;
    }
}
