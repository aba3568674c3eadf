// What a pass writes here, in order: the write step of each image kind of the main board,
// and the slots whose images a pass writes (those of the slave board included). Calls
// nothing else of the update but the slave board's plan.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "common/profile.h"

struct UPDATE_WRITE_STEP_S {
    uint32_t uiBit;
    const char* pszAnnouncement;
    PROFILE_SLOT_E eSlot;
    const char* pszFailure;  // nullptr: a failed write does not end the pass
    int iProgress;           // published after the step; 0: none
};

// The main board's steps in the order a pass takes them.
std::span<const UPDATE_WRITE_STEP_S> UPDATE_WriteSteps();

// The slots whose images a pass of this mask writes, in the order it writes them. The
// config partition is only erased and is not among them.
std::vector<PROFILE_SLOT_E> UPDATE_PassImageSlots(uint32_t mask);
