// SPDX-FileCopyrightText: The sequence-listing developers
//
// SPDX-License-Identifier: MIT

/*
 * The physical floor on x86-64 Linux: a program with no C library at all,
 * whose entry point writes the finished listing with one write system call
 * and ends the process with exit_group(1).  The kernel's own cost of
 * starting and ending a process is all that is left to measure.
 */
#define LINE_END "\n"

/* bench/run.sh makes this from tests/listing.golden, so that the floor
 * prints the golden listing byte for byte. */
#include "listing.h"

enum { SYS_WRITE = 1, SYS_EXIT_GROUP = 231, STDOUT = 1 };

static long
syscall3(long number, long a, long b, long c)
{
	long result;

	__asm__ volatile("syscall"
	    : "=a"(result)
	    : "a"(number), "D"(a), "S"(b), "d"(c)
	    : "rcx", "r11", "memory");
	return result;
}

void
_start(void)
{
	(void)syscall3(SYS_WRITE, STDOUT, (long)listing, sizeof(listing) - 1);
	(void)syscall3(SYS_EXIT_GROUP, 1, 0, 0);
	for (;;)
		;
}
