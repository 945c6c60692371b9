// SPDX-FileCopyrightText: The sequence-listing developers
//
// SPDX-License-Identifier: MIT

#include "sequence.hpp"

#include <stdint.h>

void
fill_sequence(int32_t (&table)[SEQUENCE_LENGTH])
{
	/*
	 * No entry exceeds 255, so the largest sum is 71 * 255 + 19 and the
	 * signed arithmetic can neither overflow nor leave a negative
	 * remainder.
	 */
	table[0] = SEQUENCE_SEED;
	for (int32_t i = 1; i < SEQUENCE_LENGTH; i++)
		table[i] =
		    (table[i - 1] * SEQUENCE_MULTIPLIER + SEQUENCE_INCREMENT) %
		    SEQUENCE_MODULUS;
}
