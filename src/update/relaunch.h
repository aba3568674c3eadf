// The relaunch through the package's own update program: the words it is given, the command
// that runs it, and whether this run is such a relaunched one. It calls nothing else of the
// update but the command line's word table, so every unit that relaunches can use it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/update_para.h"

inline constexpr size_t UPDATE_TEXT_LEN = 512;  // parameter text, commands, the joined command line

// Appends piece to text (UPDATE_TEXT_LEN bytes) when it fits whole, so a cut never splits a
// quoted word.
void UPDATE_AppendWhole(char* text, std::string_view piece);
// The parameter text (UPDATE_TEXT_LEN bytes) for the relaunched program.
void UPDATE_EncodePara(const UPDATE_PARA_S* request, const char* words, char* text);
// The image word of a mask: in strict mode a mask of no word of its own gives none, else it
// gives "all" (the table of the relaunch's words).
inline constexpr int UPDATE_WORD_STRICT = 1;
inline constexpr int UPDATE_WORD_OR_ALL = 0;
void UPDATE_AppendImageWord(uint32_t mask, int strict, char* text);
void UPDATE_AppendFlagWords(uint16_t force, uint16_t reboot, char* text);
// Runs /tmp/busybox update on the package in directory and waits for it. While it runs, the
// progress it publishes counts as this run's (the watch reads it).
[[nodiscard]] int UPDATE_LaunchUpdate(const char* directory, const char* text);
// A relaunched run: this process was started by a relaunch (its words carry "-loop") and
// runs one pass for the update program that started it. It never relaunches, and it leaves
// progress 100 and the update record to that program. The entry notes it from the words.
void UPDATE_NoteRelaunchedRun(int argc, char** argv);
bool UPDATE_IsRelaunchedRun();
