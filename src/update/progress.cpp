#include "update/progress.h"

// The progress module arrives with the progress files; the run only needs the reset today.
void UPDATE_ResetStatus() {}
