// A request with words this program does not know, handed to the package's update program:
// the package fetched and checked, its program unpacked to /tmp/busybox and run on it, in
// a thread of its own under the watch.
#pragma once
#include "common/update_para.h"

// The refusals before anything is fetched (the transfer kind, the server address), then
// the fetch, the checks, the unpacking and the launch. The launch runs in a thread of its
// own while this thread watches it: a fetch or a relaunched program that shows no progress
// for the watch limit ends the relaunch with -5 (the thread is left to itself; it holds its
// own copy of the request and the words). 0 or the relaunched program's exit status when
// it ran; otherwise the failure's result (every failure after the address check publishes
// 101).
int RelocateUpdate(UPDATE_PARA_S* request, const char* words);
