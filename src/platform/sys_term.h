// The terminal on standard input, for a question asked on the console: its settings kept,
// echo off and raw input while the answer is read, then the settings put back.
#pragma once
#include <termios.h>

struct SYS_TERMINAL_S {
    bool bKnown;             // the settings could be read (standard input is a terminal)
    struct termios stSaved;  // as they were
    struct termios stAsked;  // as the question wants them
};

// Reads the settings of standard input into *terminal (bKnown false when it is no terminal;
// the settings asked for then start from zero).
void SYS_ReadTerminal(SYS_TERMINAL_S* terminal);
// Sets the asked settings without echo (ECHO, ECHONL), then, in a second step, raw input as
// well; each step false when the terminal refuses it.
bool SYS_TerminalNoEcho(SYS_TERMINAL_S* terminal);
bool SYS_TerminalRaw(SYS_TERMINAL_S* terminal);
// Puts the saved settings back (only when they could be read).
void SYS_RestoreTerminal(const SYS_TERMINAL_S& terminal);
