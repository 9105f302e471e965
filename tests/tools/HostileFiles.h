// Small crafted PE files that try to make a tool loop, read out of bounds or write gigabytes: the hostile-file table
// of the tool tests, and seeds of the fuzz targets that read PE bytes.
#pragma once

#include <string>
#include <vector>

#include "tests/handoff/TagFixture.h"

struct HostileFile {
    std::string name; // a file name: letters, digits and '-'
    Bytes bytes;
};

std::vector<HostileFile> HostileFiles();
