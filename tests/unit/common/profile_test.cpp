#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>

#include "common/profile.h"

TEST(Profile, DefaultSelectionIsProfileEightWithItsTable) {
    const DEVICE_PROFILE_S* profile = nullptr;
    ASSERT_EQ(UPDATE_SelectDeviceProfile(&profile), 0);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile, COM_CurrentProfile());
    EXPECT_EQ(profile->uiFlashType, FLASH_TYPE_NAND);
    EXPECT_EQ(profile->uiImageMask, 0xFFu);
    ASSERT_NE(profile->pstPartTable, nullptr);
    EXPECT_STREQ(profile->pstPartTable[5].szName, "program");
    EXPECT_EQ(profile->pstPartTable[5].ulSize, 0x06140000u);
    EXPECT_EQ(profile->astSlot[PROFILE_SLOT_TVCONFIG].pszDevice, nullptr);
    EXPECT_STREQ(profile->astSlot[PROFILE_SLOT_BACKENV].pszDevice, "/dev/mtd7");
    EXPECT_EQ(profile->astSlot[PROFILE_SLOT_BACKENV].uiFileIndex, 9u);
    EXPECT_EQ(profile->astSlot[PROFILE_SLOT_ACTIVEX].uiFileIndex, 5u);
    // Size 0 in the slave rows means this profile has no second copy of these partitions.
    for (unsigned row : {PARTITION_ROW_UBOOT_SLAVE, PARTITION_ROW_KERNEL_SLAVE, PARTITION_ROW_PROGRAM_SLAVE}) {
        EXPECT_EQ(profile->pstPartTable[row].ulSize, 0u);
    }
}

TEST(Profile, MissingKeyFails) {
    EXPECT_EQ(UPDATE_FindProfile(9), nullptr);
    EXPECT_EQ(UPDATE_FindPartTable(42), nullptr);
    const DEVICE_PROFILE_S* profile = nullptr;
    // 9 is the first key past the valid ones. The failure shows in the result, and the caller's
    // pointer is still null.
    EXPECT_EQ(COM_SelectDeviceProfileKey(9, &profile), -1);
    EXPECT_EQ(profile, nullptr);
}

TEST(Profile, EveryKeyLinksItsOwnTable) {
    for (uint32_t key = 0; key < 9; ++key) {
        const DEVICE_PROFILE_S* profile = nullptr;
        ASSERT_EQ(COM_SelectDeviceProfileKey(key, &profile), 0);
        // Compares addresses, so an equal copy of the table would not pass.
        EXPECT_EQ(profile->pstPartTable, UPDATE_FindPartTable(key)->pstTable);
    }
    const DEVICE_PROFILE_S* slave = nullptr;
    COM_SelectDeviceProfileKey(3, &slave);
    EXPECT_EQ(slave->uiFlashType, FLASH_TYPE_NOR);
    EXPECT_EQ(slave->pstPartTable[PARTITION_ROW_PROGRAM_SLAVE].ulSize, 0x600000u);
    EXPECT_STREQ(UPDATE_FindPartTable(5)->pstTable[0].szName, "ssd_or_emmc");
    // Puts the default selection back for later tests; a null pointer is accepted when the profile
    // itself is not wanted.
    UPDATE_SelectDeviceProfile(nullptr);
}

// The one table of places: every row it names holds the partition of the same name (in the
// tables that have it), and the places of no slot lie where the device reads them.
TEST(Profile, EachPlaceNamesItsRowAndPosition) {
    for (const COM_PLACE_S& place : COM_PLACES) {
        if (place.iPartitionRow < 0) {
            continue;
        }
        bool found = false;
        for (uint32_t key : {3u, 6u}) {
            const PARTITION_INFO_S& row = UPDATE_FindPartTable(key)->pstTable[place.iPartitionRow];
            if (row.ulSize != 0) {
                found = true;
                EXPECT_EQ(strcasecmp(row.szName, place.pszName), 0) << place.pszName << " in table " << key;
            }
        }
        EXPECT_TRUE(found) << place.pszName;
    }
    const DEVICE_PROFILE_S* profile = UPDATE_FindProfile(8)->pstProfile;
    EXPECT_EQ(COM_PlacePosition(profile, *COM_KindPlace(IMAGE_TYPE_UPDATE)), 8u);
    EXPECT_EQ(COM_PlacePosition(profile, *COM_KindPlace(IMAGE_TYPE_OEM)), 10u);
    EXPECT_EQ(COM_KindSlot(IMAGE_TYPE_UIMAGE), PROFILE_SLOT_KERNEL);
    EXPECT_EQ(COM_KindSlot(IMAGE_TYPE_BOOTLOG), PROFILE_SLOT_BUTT);
}
