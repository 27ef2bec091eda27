// How the format code reports a failure: the tool's whole message line
// ("gridimage: FILE: what is wrong\n") is formatted into a string the caller
// owns, and the caller decides where it goes (the tool prints it, the Python
// module raises it). Nothing here prints or exits.
#ifndef GRIDIMAGE_TOOL_MESSAGE_H
#define GRIDIMAGE_TOOL_MESSAGE_H

#include <string>

namespace gridimage_tool {

// Formats the message into *error (when error is not null) and returns
// false, so that `return fail(error, ...);` reports and fails at once.
[[gnu::format(printf, 2, 3)]] bool fail(std::string *error, const char *format,
                                        ...);

}  // namespace gridimage_tool

#endif  // GRIDIMAGE_TOOL_MESSAGE_H
