// URLs as the log shows them.
#pragma once
#include <string>
#include <string_view>

// The URL as given, except that the password of a "user:password@" part and every value of
// the query ("?token=...", the signature of a signed URL) are replaced by the password
// mask, as for every logged password. Parameter names and the rest stay.
std::string XFER_MaskUrl(std::string_view url);
