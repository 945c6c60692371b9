// SPDX-FileCopyrightText: The sequence-listing developers
//
// SPDX-License-Identifier: MIT

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "sequence.hpp"

namespace
{

using table_type = std::array<std::int32_t, SEQUENCE_LENGTH>;

/* A table with a value that the generator can never produce in every slot. */
table_type
filled_table()
{
	std::int32_t table[SEQUENCE_LENGTH];
	std::fill(std::begin(table), std::end(table), -1);
	fill_sequence(table);
	// fill_sequence accepts only a built-in array of exactly this length, and such an array cannot
	// be returned by value, hence the copy.
	table_type copy;
	std::copy(std::begin(table), std::end(table), copy.begin());
	return copy;
}

TEST(FillSequence, MatchesStandardLinearCongruentialEngine)
{
	const table_type table = filled_table();
	std::linear_congruential_engine<std::uint32_t, 71, 19, 256> engine(3);

	ASSERT_EQ(table[0], 3);
	// The engine steps before it returns, so its first result is 3 * 71 + 19 = 232, which is entry
	// 1; the seed is checked separately.
	for (std::size_t i = 1; i < table.size(); i++)
		ASSERT_EQ(static_cast<std::uint32_t>(table[i]), engine())
		    << "entry " << i;
}

TEST(FillSequence, WritesEveryEntryWithinRange)
{
	const table_type table = filled_table();
	std::int32_t lowest = table[0];
	std::int32_t highest = table[0];

	for (std::size_t i = 0; i < table.size(); i++) {
		ASSERT_GE(table[i], 0) << "entry " << i;
		ASSERT_LE(table[i], 255) << "entry " << i;
		if (table[i] < lowest)
			lowest = table[i];
		if (table[i] > highest)
			highest = table[i];
	}
	EXPECT_EQ(lowest, 0);
	// Values are 0 or 3 modulo 8, so the highest below 256 is 31 * 8 + 3 = 251.
	EXPECT_EQ(highest, 251);
}

TEST(FillSequence, KnownEntries)
{
	const table_type table = filled_table();
	const std::array<std::int32_t, 10> first = {
	    3, 232, 107, 192, 83, 24, 187, 240, 163, 72};

	for (std::size_t i = 0; i < first.size(); i++)
		EXPECT_EQ(table[i], first[i]) << "entry " << i;
	// Entry 50 is 43, and 43 * 71 + 19 = 3072 = 12 * 256 leaves 0; the next entry is then the bare
	// increment.
	EXPECT_EQ(table[51], 0);
	EXPECT_EQ(table[52], 19);
	// 192 is three periods of 64, so the last eight entries repeat the first eight.
	for (std::size_t i = 0; i < 8; i++)
		EXPECT_EQ(table[192 + i], first[i]) << "entry " << 192 + i;
}

TEST(FillSequence, RepeatsWithPeriod64OverResiduesZeroAndThreeModEight)
{
	const table_type table = filled_table();
	std::set<std::int32_t> period;
	std::set<std::int32_t> expected;

	for (std::size_t i = 0; i + 64 < table.size(); i++)
		ASSERT_EQ(table[i + 64], table[i]) << "entry " << i + 64;
	for (std::size_t i = 0; i < 64; i++) {
		period.insert(table[i]);
		// Multiplier and increment are both odd, so each step flips the parity, starting from the
		// odd seed.
		EXPECT_EQ(table[i] % 2, i % 2 == 0 ? 1 : 0) << "entry " << i;
	}
	for (std::int32_t v = 0; v < 256; v++)
		if (v % 8 == 0 || v % 8 == 3)
			expected.insert(v);
	// The expected set holds 64 values, so equality also proves that the 64 entries are distinct
	// and the period is no shorter.
	EXPECT_EQ(period, expected);
}

} // namespace
