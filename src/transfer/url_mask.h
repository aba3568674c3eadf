// URLs as the log shows them.
#pragma once
#include <string>
#include <string_view>

// The URL as given, except that the password of a "user:password@" part is replaced by
// the password mask, as for every logged password.
std::string UPDATE_MaskUrl(std::string_view url);
