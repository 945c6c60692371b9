// SPDX-FileCopyrightText: The sequence-listing developers
//
// SPDX-License-Identifier: MIT

#ifndef SEQUENCE_HPP
#define SEQUENCE_HPP

#include <array>
#include <cstdint>

/*
 * A linear congruential sequence: entry 0 is the seed, and every further
 * entry is the previous one times the multiplier plus the increment,
 * reduced modulo the modulus.
 */
inline constexpr std::int32_t SEQUENCE_LENGTH = 200;
inline constexpr std::int32_t SEQUENCE_SEED = 3;
inline constexpr std::int32_t SEQUENCE_MULTIPLIER = 71;
inline constexpr std::int32_t SEQUENCE_INCREMENT = 19;
inline constexpr std::int32_t SEQUENCE_MODULUS = 256;

/* Writes all SEQUENCE_LENGTH entries of the table, entry 0 first. */
void fill_sequence(std::array<std::int32_t, SEQUENCE_LENGTH> &table);

#endif
