#include "platform/sys_term.h"

#include <unistd.h>

void SYS_ReadTerminal(SYS_TERMINAL_S* terminal) {
    *terminal = SYS_TERMINAL_S{};
    terminal->bKnown = tcgetattr(STDIN_FILENO, &terminal->stSaved) == 0;
    terminal->stAsked = terminal->stSaved;
}

bool SYS_TerminalNoEcho(SYS_TERMINAL_S* terminal) {
    terminal->stAsked.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    return tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminal->stAsked) == 0;
}

bool SYS_TerminalRaw(SYS_TERMINAL_S* terminal) {
    cfmakeraw(&terminal->stAsked);
    return tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminal->stAsked) == 0;
}

void SYS_RestoreTerminal(const SYS_TERMINAL_S& terminal) {
    if (terminal.bKnown) {
        (void)tcsetattr(STDIN_FILENO, TCSANOW, &terminal.stSaved);
    }
}
