// SPDX-FileCopyrightText: The sequence-listing developers
//
// SPDX-License-Identifier: MIT

#ifndef SEQUENCE_HPP
#define SEQUENCE_HPP

/*
 * The program includes the C library's headers alone, and no header of the
 * C++ standard library: the shipped static programs link against musl, for
 * which Debian's C++ headers, made for glibc, do not compile.
 */
#include <stdint.h>

/*
 * A linear congruential sequence: entry 0 is the seed, and every further
 * entry is the previous one times the multiplier plus the increment,
 * reduced modulo the modulus.
 */
inline constexpr int32_t SEQUENCE_LENGTH = 200;
inline constexpr int32_t SEQUENCE_SEED = 3;
inline constexpr int32_t SEQUENCE_MULTIPLIER = 71;
inline constexpr int32_t SEQUENCE_INCREMENT = 19;
inline constexpr int32_t SEQUENCE_MODULUS = 256;

/* Writes all SEQUENCE_LENGTH entries of the table, entry 0 first. */
void fill_sequence(int32_t (&table)[SEQUENCE_LENGTH]);

#endif
