// SPDX-FileCopyrightText: The sequence-listing developers
//
// SPDX-License-Identifier: MIT

/*
 * A platform without signals, such as WASI, may have a <signal.h> that
 * refuses to compile; the build then says so, and the program does
 * without it.
 */
#ifndef SEQUENCE_LISTING_NO_SIGNAL_H
#include <signal.h>
#endif
#include <stdint.h>
#include <stdio.h>

#include "sequence.hpp"

/*
 * For C++11 and later on msvcrt, mingw-w64's headers turn printf into
 * mingw-w64's own formatter, which hands an unbuffered console one
 * character at a time.  The C runtime's own printf, which mingw-w64
 * declares as __ms_printf, gives the console each call's text in one
 * piece, as Windows programs do.  On UCRT printf is the runtime's own, and
 * __ms_printf does not exist.
 */
#if defined(__MINGW32__) && !defined(_UCRT)
#define PRINTF __ms_printf
#else
#define PRINTF printf
#endif

/*
 * A reader that has gone (SIGPIPE) or a file that has reached its size
 * limit (SIGXFSZ) must not turn the exit status into a signal: the write
 * fails and the rest of the listing is lost, as with any other output that
 * cannot be delivered.  Windows has neither signal, and WASI no signals.
 */
namespace
{

void
ignore_output_signals()
{
#ifdef SIGPIPE
	(void)signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
	(void)signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace

/*
 * Lists the first 200 values of a fixed linear congruential sequence on
 * standard output: a header line, then each value in decimal followed by
 * two spaces.  The program reads no arguments, environment or input, and
 * always exits with status 1.
 */
int
main()
{
	/* Not cleared: fill_sequence writes every entry before any is read. */
	// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
	int32_t table[SEQUENCE_LENGTH];

	fill_sequence(table);

	ignore_output_signals();

	/*
	 * Output that cannot be written is lost silently; the status stays 1
	 * either way, so the results of printf are not examined.
	 */
	(void)PRINTF("The pseudo random numbers are:\n");
	for (const int32_t value : table)
		(void)PRINTF("%d  ", value);

	return 1;
}
