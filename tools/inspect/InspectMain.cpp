// zelvor-inspect: lists what a built stub carries, or checks its resource section against the stub's layout.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/inspect/CheckStubLayout.h"
#include "tools/inspect/DescribeStub.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: zelvor-inspect [--offsets] <stub.exe>\n"
                 "       zelvor-inspect --check [--expect-records N] [--twin] <stub.exe>\n"
                 "Without --check: lists headers, resources, string tables, manifest, icon, payload records and\n"
                 "install tag. With --check: reports every difference from the stub's resource layout and exits 1\n"
                 "when there is any. --twin expects the x86-64 twin (a test vehicle) instead of the PE32 stub.\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool check = false;
    DescribeOptions describe;
    StubCheckOptions options;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else if (std::strcmp(argv[i], "--twin") == 0) {
            options.twin = true;
        } else if (std::strcmp(argv[i], "--offsets") == 0) {
            describe.offsets = true;
        } else if (std::strcmp(argv[i], "--expect-records") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long count = std::strtoul(argv[++i], &end, 10);
            if (end == argv[i] || *end != 0) {
                return Usage();
            }
            options.expectedRecords = count;
        } else if (argv[i][0] == '-' || path != nullptr) {
            return Usage();
        } else {
            path = argv[i];
        }
    }
    if (path == nullptr) {
        return Usage();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "zelvor-inspect: cannot open %s\n", path);
        return 2;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    if (check) {
        const std::vector<std::string> differences = CheckStubLayout(bytes.data(), bytes.size(), options);
        for (const std::string& difference : differences) {
            std::printf("%s: %s\n", path, difference.c_str());
        }
        if (!differences.empty()) {
            std::printf("%s: %zu differences from the stub's resource layout\n", path, differences.size());
            return 1;
        }
        std::printf("%s: the resource section matches the stub's layout\n", path);
        return 0;
    }
    std::string listing, error;
    if (!DescribeStub(bytes.data(), bytes.size(), describe, listing, error)) {
        std::fprintf(stderr, "zelvor-inspect: %s: %s\n", path, error.c_str());
        return 1;
    }
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    return 0;
}
