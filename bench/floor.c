// SPDX-FileCopyrightText: The sequence-listing developers
//
// SPDX-License-Identifier: MIT

/*
 * A floor that the benchmark measures the program against: the same
 * listing, already formatted, written with a single write(2) or, on
 * Windows, a single WriteFile, and exit status 1.  No program on a C
 * library can start, print and exit faster than this.
 */
#ifdef _WIN32
#include <windows.h>
#define LINE_END "\r\n"
#else
#include <unistd.h>
#define LINE_END "\n"
#endif

/* bench/run.sh makes this from tests/listing.golden, so that the floor
 * prints the golden listing byte for byte. */
#include "listing.h"

int
main(void)
{
#ifdef _WIN32
	DWORD written;

	(void)WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), listing,
	    sizeof(listing) - 1, &written, NULL);
#else
	(void)write(STDOUT_FILENO, listing, sizeof(listing) - 1);
#endif
	return 1;
}
