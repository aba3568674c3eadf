// Whether this board's boot environment must be re-sealed before a boot loader update.
#pragma once

// 1 when the environment must be re-sealed, 0 otherwise.
int UPDATE_NeedUpdateEnv();
