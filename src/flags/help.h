#pragma once
// The help screen and the manual page of a parser.

#include <string>
#include <string_view>

#include "flags/parser.h"

namespace fathomly::flags {

// The help screen: usage line, then one row per visible flag with the help
// texts in one column, wrapped to width columns.
std::string HelpScreen(const Parser& parser, int width);

// A manual page in troff (man macros): NAME, SYNOPSIS, DESCRIPTION, OPTIONS
// with the same flags as the help screen, then the sections of the parser's
// Manual (DESCRIPTION only when the Manual has one).
std::string ManPage(const Parser& parser);

// The width to wrap help to: columns (the COLUMNS variable's value, which
// start-up reads) when it holds an integer, else the width of the terminal
// on standard error, else 80.
int HelpWidth(std::string_view columns = "");

// The flag's form in the help screen, e.g. "--[no-]help" or
// "-c, --config.file=\"x\"" (without the leading indentation).
std::string FlagForm(const Flag& flag);

}  // namespace fathomly::flags
