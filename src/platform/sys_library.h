// Shared libraries that only some runs need (libcurl for an HTTP download, Mini-XML for the
// language step), loaded the first time a run needs them instead of by the program loader at
// every start: "update -h", a flash applet or a local update then start without mapping and
// linking libcurl and the thirty libraries it brings.
//
// The libraries' own entry points stay the interface of the code that uses them: a small
// file per library (transfer/curl_lazy.cpp, custom/mxml_lazy.cpp) defines those entry points
// over SYS_LibrarySymbol. Builds that link the libraries in (UPDATE_LAZY_LIBS off, the static
// variants) leave those files out.
#pragma once

// The entry point symbol of the shared library soname, which is loaded on first use; nullptr
// when the library or the entry point cannot be had. A library that cannot be loaded is
// reported once: "cannot load %s: %s" with its name and the loader's reason (log and console).
void* SYS_LibrarySymbol(const char* soname, const char* symbol);
