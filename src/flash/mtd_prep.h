// MTD preparation: jffs2 garbage collectors, NOR unlock.
#pragma once

int UPDATE_UnlockFlash();
