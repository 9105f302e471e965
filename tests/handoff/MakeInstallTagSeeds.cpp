// Writes the seed files of the install tag fuzz target from the test fixtures, or checks that a directory holds them.
// Usage: make_install_tag_seeds DIR          writes the seeds into DIR
//        make_install_tag_seeds --check DIR  exit 1 unless DIR holds exactly these seeds, byte for byte
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/handoff/TagFixture.h"
#include "tools/stamp/StampInstallTag.h"

namespace {

Bytes Stamped(Bytes image, const std::string& text) {
    if (StampInstallTag(image, text) != StampStatus::kStamped) {
        std::fprintf(stderr, "make_install_tag_seeds: the fixture cannot be stamped\n");
        std::exit(2);
    }
    return image;
}

std::map<std::string, Bytes> Seeds() {
    TagLayout alternate;
    alternate.alternateForm = true;
    alternate.text = "-lang=de";
    TagLayout pastTheEnd;
    pastTheEnd.fileSize = TextEndOf(pastTheEnd) - 1;
    TagLayout peHeaderLast;
    peHeaderLast.certificateOffset = 0x40;
    peHeaderLast.derLength = 4;
    peHeaderLast.text = "abc";
    peHeaderLast.peOffset = 0x60;
    TagLayout der83;
    der83.derLengthForm = 0x83;

    std::map<std::string, Bytes> seeds;
    seeds["unsigned"] = MakeUnsignedPe32();
    seeds["signed-untagged"] = MakeSignedPe32(301);
    seeds["stamped"] = Stamped(MakeSignedPe32(301), "-brand=ZLVR -lang=fr");
    seeds["stamped-empty"] = Stamped(MakeSignedPe32(300), "");
    seeds["stamped-escaped"] = Stamped(MakeSignedPe32(299), "{ESC}a%20b%E4");
    seeds["stamped-long-text"] = Stamped(MakeSignedPe32(4), std::string(600, 'x'));
    seeds["alternate-form"] = BuildTaggedFile(alternate);
    seeds["text-past-the-end"] = BuildTaggedFile(pastTheEnd);
    seeds["pe-header-last"] = BuildTaggedFile(peHeaderLast);
    seeds["der-0x83"] = BuildTaggedFile(der83);
    seeds["pe32plus-stamped"] = Stamped(MakeSignedPe32(301, true), "-brand=ZLVR");
    seeds["pe32plus-untagged"] = MakeSignedPe32(300, true);
    return seeds;
}

bool Check(const std::filesystem::path& directory, const std::map<std::string, Bytes>& seeds) {
    bool same = true;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++files;
        const auto seed = seeds.find(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

} // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: make_install_tag_seeds [--check] DIR\n");
        return 2;
    }
    const std::filesystem::path directory = argv[argc - 1];
    const std::map<std::string, Bytes> seeds = Seeds();
    if (check) {
        return Check(directory, seeds) ? 0 : 1;
    }
    std::filesystem::create_directories(directory);
    for (const auto& [name, bytes] : seeds) {
        std::ofstream(directory / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
