// SPDX-FileCopyrightText: The sequence-listing developers
//
// SPDX-License-Identifier: MIT

#include "sequence.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

void
fill_sequence(std::array<std::int32_t, SEQUENCE_LENGTH> &table)
{
	/*
	 * No entry exceeds 255, so the largest sum is 71 * 255 + 19 and the
	 * signed arithmetic can neither overflow nor leave a negative
	 * remainder.
	 */
	table[0] = SEQUENCE_SEED;
	for (std::size_t i = 1; i < table.size(); i++)
		table[i] =
		    (table[i - 1] * SEQUENCE_MULTIPLIER + SEQUENCE_INCREMENT) %
		    SEQUENCE_MODULUS;
}
