// Wildcard matching and name order as the Windows file search has them,
// for the POSIX directory search.
#pragma once

namespace plat {

// True when `name` matches the last component of a search mask.  '*' matches
// any run of characters, '?' exactly one; ASCII letters match without regard
// to case.  As on Windows, "*.*" matches every name, a dot among them or not,
// and a trailing ".*" or "." also matches a name without a dot ("*." the
// names without one).
bool wildcard_match(const char* mask, const char* name);

// The order matches come in: names compared with the ASCII letters folded to
// capitals, ties broken bytewise.  Negative, 0 or positive like strcmp.
int search_order(const char* a, const char* b);

}  // namespace plat
