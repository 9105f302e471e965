// The command tail of a full command line.
#include "platform/CommandTail.h"

const char16_t* CommandTail(const char16_t* line) {
    bool quoted = false;
    while (*line > u' ' || (*line != u'\0' && quoted)) {
        if (*line == u'"') {
            quoted = !quoted;
        }
        ++line;
    }
    while (*line != u'\0' && *line <= u' ') {
        ++line;
    }
    return line;
}
