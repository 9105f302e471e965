// The command tail of a full command line: what the platform's start-up code hands a windowed program's entry.
#pragma once

// Past the program's name, in which a quoted part may hold blanks, then past the blanks that follow it (every unit
// up to and including the space counts as a blank: tabs and control units too). Points into `line`; an empty tail
// is its terminator.
const char16_t* CommandTail(const char16_t* line);
