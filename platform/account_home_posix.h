#pragma once
// The home folder the account database gives the account the program runs
// as: what HOME would have said, for when it is unset or empty.

#include <optional>
#include <string>

// None when the account has no entry, or its folder is not a full path from
// the top: a relative one would be taken from wherever the program was
// started, and nothing is ever stored or cleaned on that.
std::optional<std::string> AccountHomeFolder();
