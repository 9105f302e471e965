// The command line of the fuzz targets' seed generators: write the seeds into a folder, or check that it holds
// exactly them, byte for byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using SeedFiles = std::map<std::string, std::vector<std::uint8_t>>;

// True when `directory` holds exactly `seeds`; names each file that differs, and a count that differs, on stderr.
inline bool SeedFilesMatch(const std::filesystem::path& directory, const SeedFiles& seeds) {
    bool same = true;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++files;
        const auto seed = seeds.find(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (seed == seeds.end() || seed->second != content) {
            std::fprintf(stderr, "%s: not what the generator writes\n", entry.path().c_str());
            same = false;
        }
    }
    if (files != seeds.size()) {
        std::fprintf(stderr, "%s: %zu files, the generator writes %zu\n", directory.c_str(), files, seeds.size());
        same = false;
    }
    return same;
}

// `tool DIR` writes the seeds into DIR; `tool --check DIR` exits 1 unless DIR holds exactly them. Gives the exit code.
inline int RunSeedGenerator(int argc, char** argv, const char* tool, const SeedFiles& seeds) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: %s [--check] DIR\n", tool);
        return 2;
    }
    const std::filesystem::path directory = argv[argc - 1];
    if (check) {
        return SeedFilesMatch(directory, seeds) ? 0 : 1;
    }
    std::filesystem::create_directories(directory);
    for (const auto& [name, bytes] : seeds) {
        std::ofstream(directory / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
