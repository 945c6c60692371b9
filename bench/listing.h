// SPDX-FileCopyrightText: The sequence-listing developers
//
// SPDX-License-Identifier: MIT

/*
 * The listing as the program prints it, already formatted, for the floors
 * that the benchmark measures the program against.  The file that includes
 * this defines LINE_END as its platform's text line end; the benchmark
 * checks each floor's output against the golden listing.
 */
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
