// The stamping tool against files too large for the installer to read a tag from: refused from their size alone,
// with a message saying so, nothing written and nothing read. The files are sparse: they cost no disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/pe/PeFixture.h"

namespace {

namespace fs = std::filesystem;

class StampLargeFile : public testing::Test {
  protected:
    void SetUp() override {
        directory = fs::temp_directory_path() / ("zelvor-stamp-large-" + std::to_string(::getpid()) + "-" +
                                                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
    void TearDown() override { fs::remove_all(directory); }

    // A signed PE32 file's bytes at the start of a hole that makes the file `size` bytes long; its access and
    // modification times set two days back, so that a read would move the access time (on a relatime mount too).
    std::string WriteSparse(const std::string& name, std::uint64_t size) {
        const std::string path = (directory / name).string();
        const Bytes head = MakeSignedPe32(300);
        const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        const timespec old = {::time(nullptr) - 2 * 86400, 0};
        const timespec times[2] = {old, old};
        EXPECT_EQ(::futimens(fd, times), 0);
        ::close(fd);
        return path;
    }

    int Run(const std::vector<std::string>& arguments) {
        std::string command = ZELVOR_STAMP_TOOL;
        for (const std::string& argument : arguments) {
            command += " '" + argument + "'";
        }
        command += " >/dev/null 2>" + (directory / "stderr").string();
        const int status = std::system(command.c_str());
        std::ifstream errors(directory / "stderr");
        error.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
        fs::remove(directory / "stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> Entries() {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path directory;
    std::string error;
};

TEST_F(StampLargeFile, RefusesAFileOverTwoGibibytesWithoutReadingIt) {
    struct Case {
        const char* name;
        std::uint64_t size;
        bool inPlace;
    };
    const Case cases[] = {
        {"one byte over 2 GiB - 1", 0x80000000ull, false},
        {"one byte over 2 GiB - 1, in place", 0x80000000ull, true},
        {"past 4 GiB, where a 32-bit size would wrap to a small one", 0x100000000ull + 0x1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = WriteSparse("in.exe", c.size);
        struct stat before {};
        ASSERT_EQ(::stat(in.c_str(), &before), 0);
        const std::vector<std::string> arguments =
            c.inPlace ? std::vector<std::string>{"stamp", in, "--in-place", "--text", "t"}
                      : std::vector<std::string>{"stamp", in, (directory / "out.exe").string(), "--text", "t"};
        const int code = Run(arguments);
        EXPECT_NE(code, 0);
        EXPECT_NE(code, 2) << "not a usage error";
        EXPECT_NE(error.find("too large"), std::string::npos) << error;
        EXPECT_NE(error.find(std::to_string(c.size)), std::string::npos) << error;
        EXPECT_NE(error.find("2147483647"), std::string::npos) << error;
        // Nothing written beside it, the file unchanged and unread (its access time where it was).
        EXPECT_EQ(Entries(), std::vector<std::string>{"in.exe"});
        struct stat after {};
        ASSERT_EQ(::stat(in.c_str(), &after), 0);
        EXPECT_EQ(static_cast<std::uint64_t>(after.st_size), c.size);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << "the file was read";
        fs::remove(in);
    }
}

} // namespace
