# shellcheck shell=sh
# SPDX-FileCopyrightText: The sequence-listing developers
#
# SPDX-License-Identifier: MIT

# The user sequence-listing-test, for the checks that build as a user other
# than root.  Sourced by them, which run as root:
#
#     add_user NAME      adds the user, without a home, where it is not there,
#                        saying so in NAME's words
#     remove_user NAME   removes it again, where add_user added it

user=sequence-listing-test
made_user=

add_user()
{
	id "$user" >/dev/null 2>&1 && return 0
	echo "$1: adding the user $user, without a home, until it ends"
	useradd --no-create-home --shell /bin/sh "$user"
	made_user=yes
}

remove_user()
{
	[ -n "$made_user" ] || return 0
	echo "$1: removing the user $user that it added"
	userdel "$user"
	made_user=
}
