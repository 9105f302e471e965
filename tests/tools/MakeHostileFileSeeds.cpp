// Writes the hostile files of the tool tests as fuzz seeds, or checks that a directory holds them.
// Usage: make_hostile_file_seeds DIR          writes them
//        make_hostile_file_seeds --check DIR  exit 1 unless DIR holds exactly these seeds, byte for byte
#include "tests/fuzz/SeedFiles.h"
#include "tests/tools/HostileFiles.h"

int main(int argc, char** argv) {
    SeedFiles seeds;
    for (const HostileFile& file : HostileFiles()) {
        seeds[file.name] = file.bytes;
    }
    return RunSeedGenerator(argc, argv, "make_hostile_file_seeds", seeds);
}
