// Running a host tool as the program itself in the tests of what it does to the files it changes: in the background,
// as another user, or held by strace before a system call while the test changes its input; and the files' bytes,
// extended attributes and folders as the tests compare them.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"

using Bytes = std::vector<std::uint8_t>;

using Attributes = std::map<std::string, std::string>;

struct User {
    uid_t uid;
    gid_t gid;
};

// nobody:nogroup, where the system has them.
inline std::optional<User> Nobody() {
    const passwd* user = ::getpwnam("nobody");
    const group* group = ::getgrnam("nogroup");
    if (user == nullptr || group == nullptr) {
        return std::nullopt;
    }
    return User{user->pw_uid, group->gr_gid};
}

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.flush()) << path;
}

inline Attributes ReadAttributes(const std::string& path) {
    Attributes attributes;
    std::vector<char> names(65536);
    const ssize_t size = ::listxattr(path.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < size;) {
        const std::string name(names.data() + at);
        std::vector<char> value(65536);
        const ssize_t length = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        attributes[name] = length < 0 ? "(unreadable)" : std::string(value.data(), static_cast<std::size_t>(length));
        at += static_cast<ssize_t>(name.size()) + 1;
    }
    return attributes;
}

inline bool SetAttribute(const std::string& path, const std::string& name, const std::string& value) {
    return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// A file capability (cap_net_bind_service, permitted and effective) as the kernel stores it.
inline std::string NetBindCapability() {
    vfs_cap_data capability{};
    capability.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    capability.data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
    return std::string(reinterpret_cast<const char*>(&capability), XATTR_CAPS_SZ_2);
}

// A default ACL for a folder that gives user 12345 read and write access to every file made in it.
inline std::string DefaultAclForUser12345() {
    const struct {
        std::uint16_t tag, permissions;
        std::uint32_t id;
    } entries[] = {
        {0x01, 7, 0xFFFFFFFF}, // user::rwx
        {0x02, 6, 12345},      // user:12345:rw-
        {0x04, 5, 0xFFFFFFFF}, // group::r-x
        {0x10, 7, 0xFFFFFFFF}, // mask::rwx
        {0x20, 0, 0xFFFFFFFF}, // other::---
    };
    const std::uint32_t version = 2;
    std::string value(reinterpret_cast<const char*>(&version), 4);
    value.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return value;
}

inline std::vector<std::string> Entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Why strace cannot hold the tool here, or "" where it can (a sandbox may forbid ptrace).
inline std::string WhyStraceCannotDelay() {
    if (std::system("strace -f -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=1000 true 2>/dev/null") != 0) {
        return "strace is not installed or cannot trace here";
    }
    return "";
}

// The tool running in the background: started, and waited for.
class ToolProcess {
  public:
    // Starts `program` with `arguments`, its standard error into `errorPath`: as `user` when given; under strace
    // holding it two seconds before the system call `delayed` names ("fsync", "copy_file_range:when=2") when given.
    ToolProcess(const std::string& program, const std::vector<std::string>& arguments, const std::string& errorPath,
                const std::optional<User>& user = std::nullopt, const std::string& delayed = "")
        : errorPath_(errorPath) {
        std::vector<std::string> command;
        if (!delayed.empty()) {
            const std::string call = delayed.substr(0, delayed.find(':'));
            const std::string inject = "inject=" + call + ":delay_enter=2000000" + delayed.substr(call.size());
            command = {"strace", "-f", "-o", "/dev/null", "-e", "trace=" + call, "-e", inject};
        }
        command.push_back(program);
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : command) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int errorFd = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            const int nullFd = ::open("/dev/null", O_WRONLY);
            if (errorFd < 0 || nullFd < 0 || ::dup2(errorFd, 2) < 0 || ::dup2(nullFd, 1) < 0) {
                ::_exit(126);
            }
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0)) {
                ::_exit(126);
            }
            // LeakSanitizer cannot run under ptrace; a sanitized tool runs without it here.
            const char* options = std::getenv("ASAN_OPTIONS");
            ::setenv("ASAN_OPTIONS", (std::string(options != nullptr ? options : "") + ":detect_leaks=0").c_str(), 1);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~ToolProcess() { (void)Wait(); }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool Running() {
        if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
            pid_ = -1;
        }
        return pid_ > 0;
    }
    // The exit code (-1 when it did not exit), its standard error in `error`.
    int Wait() {
        if (pid_ > 0 && ::waitpid(pid_, &status_, 0) == pid_) {
            pid_ = -1;
        }
        error = ReadFile(errorPath_);
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

    std::string error;

  private:
    std::string errorPath_;
    pid_t pid_ = -1;
    int status_ = 0;
};

// Waits until the tool has made its temporary file in `folder` (it has opened and read its input then, and is about
// to write its output) or has ended; then 50 ms more, so that even a file system whose clock ticks with the scheduler
// gives a file changed next other times than the ones the tool saw. Whether the temporary file is there.
inline bool WaitForTemporaryFile(const std::filesystem::path& folder, ToolProcess& tool) {
    const auto temporary = [&] {
        for (const std::string& name : Entries(folder)) {
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
                return true;
            }
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!temporary() && tool.Running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return temporary();
}

// A test of a tool run on one file it changes: the file "in.exe" in a folder of its own ("work"), so that whatever the
// tool leaves beside it shows; the tool's standard error beside that folder.
class ToolFileTest : public testing::Test {
  protected:
    ToolFileTest(const std::string& program, const std::string& prefix) : folder(prefix), program_(program) {}

    // Writes `input` as the file the tool is run on.
    void SetUpInput(const Bytes& input) {
        ASSERT_FALSE(folder.Path().empty());
        work = folder.Path() / "work";
        std::filesystem::create_directories(work);
        in = (work / "in.exe").string();
        WriteBytes(in, input);
    }

    // Runs the tool to its end: its exit code, its standard error in `error`.
    int Run(const std::vector<std::string>& arguments, const std::optional<User>& user = std::nullopt) {
        ToolProcess tool(program_, arguments, folder / "stderr", user);
        const int code = tool.Wait();
        error = tool.error;
        return code;
    }

    // That the file the tool replaced kept `user` as its owner and group, `mode` and `attributes`, and that nothing
    // was left beside it.
    void ExpectKept(const User& user, mode_t mode, const Attributes& attributes) {
        struct stat status {};
        ASSERT_EQ(::stat(in.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, user.uid);
        EXPECT_EQ(status.st_gid, user.gid);
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(ReadAttributes(in), attributes);
        EXPECT_EQ(Entries(work), std::vector<std::string>{"in.exe"});
    }

    TempFolder folder;
    std::filesystem::path work;
    std::string in;
    std::string error;

  private:
    std::string program_;
};
