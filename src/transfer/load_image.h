// Direct single-image update of the debug mode.
#pragma once
#include "common/update_para.h"

[[nodiscard]] int UPDATE_LoadImage(UPDATE_PARA_S* request);
