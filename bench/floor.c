// SPDX-FileCopyrightText: The sequence-listing developers
//
// SPDX-License-Identifier: MIT

/*
 * The floor that the benchmark measures the program against: the same
 * listing, already formatted, written with a single write(2) or, on
 * Windows, a single WriteFile, and exit status 1.  Nothing can start,
 * print and exit faster than this.
 */
#ifdef _WIN32
#include <windows.h>
#define LINE_END "\r\n"
#else
#include <unistd.h>
#define LINE_END "\n"
#endif

static const char listing[] =
	"The pseudo random numbers are:" LINE_END
	"3  232  107  192  83  24  187  240  163  72  "
	"11  32  243  120  91  80  67  168  171  128  "
	"147  216  251  176  227  8  75  224  51  56  "
	"155  16  131  104  235  64  211  152  59  112  "
	"35  200  139  160  115  248  219  208  195  40  "
	"43  0  19  88  123  48  99  136  203  96  "
	"179  184  27  144  3  232  107  192  83  24  "
	"187  240  163  72  11  32  243  120  91  80  "
	"67  168  171  128  147  216  251  176  227  8  "
	"75  224  51  56  155  16  131  104  235  64  "
	"211  152  59  112  35  200  139  160  115  248  "
	"219  208  195  40  43  0  19  88  123  48  "
	"99  136  203  96  179  184  27  144  3  232  "
	"107  192  83  24  187  240  163  72  11  32  "
	"243  120  91  80  67  168  171  128  147  216  "
	"251  176  227  8  75  224  51  56  155  16  "
	"131  104  235  64  211  152  59  112  35  200  "
	"139  160  115  248  219  208  195  40  43  0  "
	"19  88  123  48  99  136  203  96  179  184  "
	"27  144  3  232  107  192  83  24  187  240  ";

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
