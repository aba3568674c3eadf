#include "transfer/http_download.h"

// The cloud download is not part of this build yet: a cloud request fails before anything
// is written, and the caller reports the failure.
int UPDATE_HttpDownload(const char* url) {
    (void)url;
    return -1;
}
