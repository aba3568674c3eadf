#include "transfer/load_image.h"

// The debug-mode writer arrives later; until then the direct update fails.
int UPDATE_LoadImage(UPDATE_PARA_S* request) {
    (void)request;
    return -1;
}
