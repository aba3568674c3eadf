#include "flash/mtd_prep.h"

int UPDATE_UnlockFlash() { return 0; }
