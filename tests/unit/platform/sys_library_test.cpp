#include "platform/sys_library.h"

#include <gtest/gtest.h>

#include <string>

#include "support/capture.h"

namespace {

// A library is loaded once, on the first request for one of its entry points; one that
// cannot be loaded is reported once and answers every request with nothing.
TEST(SysLibrary, LoadsOnFirstUseAndReportsAMissingLibraryOnce) {
    EXPECT_NE(SYS_LibrarySymbol("libz.so.1", "zlibVersion"), nullptr);
    EXPECT_EQ(SYS_LibrarySymbol("libz.so.1", "no_such_entry_point"), nullptr);
    StdoutCapture out;
    EXPECT_EQ(SYS_LibrarySymbol("libupdate-none.so.9", "anything"), nullptr);
    EXPECT_EQ(SYS_LibrarySymbol("libupdate-none.so.9", "anything"), nullptr);
    const std::string console = out.Take();
    EXPECT_EQ(console.rfind("cannot load libupdate-none.so.9: ", 0), 0u) << console;
    EXPECT_EQ(console.find('\n'), console.size() - 1) << "one line: " << console;
}

}  // namespace
