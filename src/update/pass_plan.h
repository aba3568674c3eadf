// What a pass writes, in order: the write steps of the main board's images and of the slave
// board's, the slots whose images a pass writes, and the write of one entry. A leaf: it calls
// nothing else of the update.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "common/profile.h"

struct UPDATE_PASS_S;

struct UPDATE_WRITE_STEP_S {
    uint32_t uiBit;
    const char* pszAnnouncement;
    PROFILE_SLOT_E eSlot;
    const char* pszFailure;  // log line of a failed write
    bool bEndsPass;          // a failed write ends the pass at once; otherwise the later steps
                             // still run and the pass fails at its end
    unsigned uiProgress;     // published after the step; 0: none
    bool bShowEntry;         // the entry's line goes to the console too
};

struct UPDATE_SLAVE_STEP_S {
    uint32_t uiMasks;        // the kinds whose passes write it
    unsigned uiPartitionRow; // the slave partition; a board without it has no such step
    PROFILE_SLOT_E eSlot;
    const char* pszAnnouncement;
    const char* pszFailure;
    unsigned uiProgress;     // published after the step; 0: none
};

// The main board's steps and the slave board's, each in the order a pass takes them.
std::span<const UPDATE_WRITE_STEP_S> UPDATE_WriteSteps();
std::span<const UPDATE_SLAVE_STEP_S> UPDATE_SlaveSteps();
// Whether the current profile's board has the step's slave partition.
bool UPDATE_HasSlavePart(const UPDATE_SLAVE_STEP_S& step);

// The slots whose images a pass of this mask writes, in the order it writes them. The
// config partition is only erased and is not among them.
std::vector<PROFILE_SLOT_E> UPDATE_PassImageSlots(uint32_t mask);
// The slave board's part of them.
std::vector<PROFILE_SLOT_E> UPDATE_SlaveImageSlots(uint32_t mask);

using UPDATE_FLASH_WRITER_F = int (*)(const char* device, const char* file, uint32_t flashType, uint32_t srcOffset,
                                      uint32_t length, uint32_t flashOffset);
// Writes the pass's entry for slot into its partition with writer, after the entry's line
// ("read FileName:...", log only unless shown). An entry the package does not carry is not
// written (the tools would take a length of 0 for the whole package file): a line says the
// partition keeps what it holds. The config partition is erased all the same. 0, or the
// writer's result.
[[nodiscard]] int UPDATE_WriteEntry(const UPDATE_PASS_S* pass, PROFILE_SLOT_E slot, bool shown,
                                    UPDATE_FLASH_WRITER_F writer);
