// The relaunch of a request with words this program does not know.
#include "update/relaunch_request.h"

#include <string>

#include <gtest/gtest.h>

#include "common/image_type.h"
#include "support/capture.h"

namespace {

TEST(RelocateUpdate, TransferKindOutOfRangePrintsTheHelpText) {
    UPDATE_PARA_S request{};
    request.usTransType = 9;
    request.usUpdateType = IMAGE_MASK_UPDATE;
    request.usRebootFlag = 1;
    StdoutCapture out;
    EXPECT_EQ(RelocateUpdate(&request, "-x "), -1);
    EXPECT_EQ(out.Take().rfind("Update v2.01\n", 0), 0U);
}

}  // namespace
