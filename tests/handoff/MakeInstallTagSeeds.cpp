// Writes the seed files of the install tag fuzz target from the test fixtures, or checks that a directory holds them.
// Usage: make_install_tag_seeds DIR          writes the seeds into DIR
//        make_install_tag_seeds --check DIR  exit 1 unless DIR holds exactly these seeds, byte for byte
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/fuzz/SeedFiles.h"
#include "tests/pe/PeFixture.h"
#include "tools/stamp/StampInstallTag.h"

namespace {

Bytes Stamped(Bytes image, const std::string& text) {
    if (StampInstallTag(image, text) != ZELVOR_OK) {
        std::fprintf(stderr, "make_install_tag_seeds: the fixture cannot be stamped\n");
        std::exit(2);
    }
    return image;
}

SeedFiles Seeds() {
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

    SeedFiles seeds;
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

} // namespace

int main(int argc, char** argv) { return RunSeedGenerator(argc, argv, "make_install_tag_seeds", Seeds()); }
