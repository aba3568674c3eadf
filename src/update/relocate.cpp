#include "update/relocate.h"

// Placeholders until the relaunch machinery lands: the run stays where it is and
// counts no other instance; a request with unknown words gets the address check's answer.
int FUNC_CountPid(const char* name) {
    (void)name;
    return -1;
}

int UPDATE_RunFromMemory(char** argv) {
    (void)argv;
    return 0;
}

void UPDATE_LogStart(int argc, char** argv, const UPDATE_PARA_S* request) {
    (void)argc;
    (void)argv;
    (void)request;
}

int RelocateUpdate(UPDATE_PARA_S* request, const char* words) {
    (void)words;
    if (request->usTransType > TRANS_TYPE_CLOUD) {
        UPDATE_Usage();
        return -1;
    }
    int result = UPDATE_CheckRemoteAddr(request);
    if (result != 0) {
        return result;
    }
    return -1;
}
