// The zelvor-pack command line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Runs zelvor-pack with `arguments` (without the program name); messages go to `out` and `err`.
// Returns the process exit code: 0 done, 1 refused or failed, 2 usage error.
//   zelvor-pack [--fixed-time] [--allow-missing-programs] (--list LIST | --dir FOLDER) --rc-dir OUTDIR
//   zelvor-pack --demo OUTDIR --setup PATH --updater PATH
int RunPackCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
