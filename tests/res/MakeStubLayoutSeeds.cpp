// Writes the seed files of the layout fuzz target (small PE32 images) from the test fixtures, or checks that a
// directory holds them.
// Usage: make_stub_layout_seeds DIR          writes the seeds into DIR
//        make_stub_layout_seeds --check DIR  exit 1 unless DIR holds exactly these seeds, byte for byte
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/SeedFiles.h"
#include "tests/pe/PeFixture.h"
#include "tests/res/StubFixture.h"
#include "payload/SuiteNames.h"

namespace {

using Image = std::vector<std::uint8_t>;
using Resources = std::vector<FixtureResource>;

std::size_t IndexOfType(const Resources& resources, std::uint16_t type) {
    return static_cast<std::size_t>(
        std::find_if(resources.begin(), resources.end(), [&](const FixtureResource& r) { return r.type.id == type; }) -
        resources.begin());
}

// A stub with one of each kind of difference the check reports, so that the fuzzer starts inside every report.
Resources WithDifferences() {
    Resources resources = MatchingResources();
    for (FixtureResource& resource : resources) {
        if (resource.type.id == kResourceTypeString && resource.name.id == 459 && resource.language.id == 0x0011) {
            resource.codePage = 0;
        }
        if (resource.type.id == kResourceTypeString && resource.name.id == 459 && resource.language.id == 0x0009) {
            std::vector<std::u16string> entries(16);
            entries[2] = u"Zelvor Updater ";
            entries[3] = u"0x%1!x!";
            resource.data = EncodeBlock(entries);
        }
    }
    resources.insert(resources.begin() + static_cast<std::ptrdiff_t>(IndexOfType(resources, kResourceTypeRcdata)),
                     FixtureResource{Id(kResourceTypeRcdata), Name(u"PAYLOAD"), Id(0), Image{'z', 'R', 'E', 'S'}});
    resources.insert(resources.begin() + static_cast<std::ptrdiff_t>(IndexOfType(resources, kResourceTypeManifest)),
                     FixtureResource{Id(kResourceTypeVersion), Id(1), Id(0), Image{'v'}});
    return resources;
}

// Payload records only: well formed, empty, and one whose name runs past its resource.
Resources RecordsOnly() {
    Image cut = Record(ZELVOR_VERSION_FOLDER "\\cut.bin", "data");
    cut.resize(30);
    return Resources{
        {Id(kResourceTypeRcdata), Id(1001), Id(0), Record(ZELVOR_VERSION_FOLDER "\\ZelvorUpdaterSetup.exe", "MZ")},
        {Id(kResourceTypeRcdata), Id(1002), Id(0), Record(".\\ZelvorUpdater.exe", "")},
        {Id(kResourceTypeRcdata), Id(1003), Id(0), cut},
        {Id(kResourceTypeRcdata), Id(1004), Id(0), Image{'n', 'o', 't', ' ', 'a', ' ', 'r', 'e', 'c'}}};
}

SeedFiles Seeds() {
    SeedFiles seeds;
    seeds["matching-stub"] = BuildPeImage(MatchingResources());
    seeds["stub-with-differences"] = BuildPeImage(WithDifferences());
    seeds["payload-records-only"] = BuildPeImage(RecordsOnly());
    seeds["no-resources"] = BuildPeImage({});
    return seeds;
}

} // namespace

int main(int argc, char** argv) { return RunSeedGenerator(argc, argv, "make_stub_layout_seeds", Seeds()); }
