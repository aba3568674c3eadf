#include "package/identity.h"

// The version readers arrive with the package work.
void UPDATE_ShowVersion(int mode) { (void)mode; }
