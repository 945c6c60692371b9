#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>

#include "sequence.hpp"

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
	std::array<std::int32_t, SEQUENCE_LENGTH> table;

	fill_sequence(table);

#ifdef SIGPIPE
	/*
	 * A reader that has gone must not turn the exit status into a
	 * signal: the write fails and the listing is lost, as with any
	 * other output that cannot be delivered.
	 */
	(void)std::signal(SIGPIPE, SIG_IGN);
#endif

	/*
	 * Output that cannot be written is lost silently; the status stays 1
	 * either way, so the results of printf are not examined.
	 */
	(void)std::printf("The pseudo random numbers are:\n");
	for (const std::int32_t value : table)
		(void)std::printf("%d  ", value);

	return 1;
}
