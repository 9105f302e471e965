// What zelvor-resfix does to the file it fixes, run as the program itself: the fixed file keeps the owner, group,
// mode and extended attributes of the one it replaces, a file with other hard links is refused, a file already right
// is not rewritten, and a file changed while the tool works on it is left as the change made it. strace holds the
// tool two seconds before it flushes the fixed file while the test changes the input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "pe/PeImage.h"
#include "tests/pe/PeFixture.h"
#include "tests/support/RowName.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolProcess.h"

namespace {

namespace fs = std::filesystem;

// A linked image as the linker leaves it: resource code pages 0, which the tool sets to 1252.
Bytes Linked(const std::string& icon = "icon") {
    return BuildPeImage({{Id(3), Id(1), Id(0), BytesOf(icon), 0}, {Id(24), Id(1), Id(0), BytesOf("<assembly/>"), 0}});
}

bool IsFixed(const Bytes& bytes) {
    PeImage image;
    std::string error;
    return ParsePeImage(bytes.data(), bytes.size(), image, error) && !image.resources.empty() &&
           std::all_of(image.resources.begin(), image.resources.end(),
                       [](const PeResource& resource) { return resource.codePage == 1252; });
}

class ResfixInPlace : public ToolFileTest {
  protected:
    ResfixInPlace() : ToolFileTest(ZELVOR_RESFIX_TOOL, "zelvor-resfix-files") {}
    void SetUp() override { SetUpInput(linked); }

    const Bytes linked = Linked();
};

TEST_F(ResfixInPlace, KeepsTheOwnerGroupModeAndExtendedAttributes) {
    const std::optional<User> nobody = Nobody();
    if (::geteuid() != 0 || !nobody) {
        GTEST_SKIP() << "only root can give the file to nobody:nogroup, where the system has them";
    }
    if (!SetAttribute(in, "user.zelvor.build", std::string("stub 7\0\xff", 8))) {
        GTEST_SKIP() << "the file system refuses user extended attributes: " << std::strerror(errno);
    }
    ASSERT_EQ(::chown(in.c_str(), nobody->uid, nobody->gid), 0);
    ASSERT_EQ(::chmod(in.c_str(), 0750), 0);
    const Attributes before = ReadAttributes(in);

    ASSERT_EQ(Run({in}), 0) << error;
    ExpectKept(*nobody, 0750, before);
    EXPECT_TRUE(IsFixed(ReadBytes(in)));
}

TEST_F(ResfixInPlace, AFileAlreadyRightIsNotRewritten) {
    ASSERT_EQ(Run({in}), 0) << error;
    struct stat fixed {};
    ASSERT_EQ(::stat(in.c_str(), &fixed), 0);
    ASSERT_EQ(Run({in}), 0) << error;
    struct stat again {};
    ASSERT_EQ(::stat(in.c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, fixed.st_ino);
    EXPECT_EQ(again.st_ctim.tv_sec, fixed.st_ctim.tv_sec);
    EXPECT_EQ(again.st_ctim.tv_nsec, fixed.st_ctim.tv_nsec);
}

TEST_F(ResfixInPlace, RefusesAFileWithASecondHardLinkAndChangesNothing) {
    const std::string other = (work / "other.exe").string();
    fs::create_hard_link(in, other);

    EXPECT_EQ(Run({in}), 1) << error;
    EXPECT_EQ(error, "zelvor-resfix: cannot fix in place: " + in +
                         ": the file has 2 hard links: fixing it in place would leave its other links as they are; fix "
                         "a copy and rename it over each link\n");
    EXPECT_EQ(ReadBytes(in), linked);
    EXPECT_EQ(fs::hard_link_count(in), 2u);
    EXPECT_EQ(Entries(work), (std::vector<std::string>{"in.exe", "other.exe"}));
}

enum class Change { kNone, kWrittenInPlace, kRenamedOver };

struct ChangeRow {
    const char* name;
    Change change;
    const char* message; // in the failure's line ("" for a run that must succeed)
};

void PrintTo(const ChangeRow& row, std::ostream* out) { *out << row.name; }

class ResfixInputChange : public ResfixInPlace, public testing::WithParamInterface<ChangeRow> {};

TEST_P(ResfixInputChange, LeavesTheFileAsTheChangeMadeIt) {
    const ChangeRow& row = GetParam();
    const std::string why = WhyStraceCannotDelay();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    ToolProcess tool(ZELVOR_RESFIX_TOOL, {in}, folder / "stderr", std::nullopt, "fsync");
    ASSERT_TRUE(WaitForTemporaryFile(work, tool)) << "the tool made no temporary file: " << (tool.Wait(), tool.error);
    // The next build: the same size, another icon.
    const Bytes next = Linked("ICON");
    if (row.change == Change::kWrittenInPlace) {
        WriteBytes(in, next);
    } else if (row.change == Change::kRenamedOver) {
        WriteBytes(in + ".next", next);
        fs::rename(in + ".next", in);
    }
    EXPECT_TRUE(tool.Running()) << "the tool ended before the input changed: the delay did not hold it";
    const int code = tool.Wait();

    if (row.change == Change::kNone) {
        EXPECT_EQ(code, 0) << tool.error;
        EXPECT_TRUE(IsFixed(ReadBytes(in)));
        return;
    }
    EXPECT_EQ(code, 1) << tool.error;
    EXPECT_EQ(std::count(tool.error.begin(), tool.error.end(), '\n'), 1) << tool.error;
    EXPECT_EQ(tool.error.rfind("zelvor-resfix: cannot fix: " + in + ": ", 0), 0u) << tool.error;
    EXPECT_NE(tool.error.find(row.message), std::string::npos) << tool.error;
    EXPECT_NE(tool.error.find("nothing was replaced"), std::string::npos) << tool.error;
    EXPECT_EQ(ReadBytes(in), next) << "the file holds what the change wrote, not the old build fixed";
    EXPECT_EQ(Entries(work), std::vector<std::string>{"in.exe"}) << "no temporary file left";
}

const ChangeRow kChangeRows[] = {
    {"held before the flush, nothing changes", Change::kNone, ""},
    {"written in place before the flush", Change::kWrittenInPlace, "the file changed while it was read"},
    {"renamed over before the flush", Change::kRenamedOver, "the file was removed or replaced while it was read"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ResfixInputChange, testing::ValuesIn(kChangeRows), RowName());

} // namespace
