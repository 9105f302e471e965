// The simulated platform: an in-memory Windows for the native tests, scripted per test.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"

// One string of test data in UTF-16 from UTF-8 (ASCII and the rest).
std::u16string U16(const std::string& utf8);
std::string U8(const std::u16string& utf16);

// The seam's methods whose failure a test can script (SimPlatform::FailNext). A child's start and exit code are
// scripted with its outcome (SimPlatform::QueueChild).
enum class PlatformCall {
    GetVersionExW,
    GetModuleFileNameW,
    GetTempPathW,
    LoadLibraryExW,
    EnumResourceNamesW,
    GetCurrentDirectoryW,
    SetCurrentDirectoryW,
    CreateFileA,
    CreateFileW,
    WriteFile,
    CreateFileMappingW,
    MapViewOfFile,
    LoadStringW,
    SHCreateDirectoryExW,
    SHFileOperationW,
    OpenProcessToken,
    GetTokenInformation,
    CreateWellKnownSid,
    InitializeAcl,
    AddAccessAllowedAceEx,
    InitializeSecurityDescriptor,
    SetSecurityDescriptorDacl,
    SetSecurityDescriptorControl,
};

struct SimCodePage;

class SimPlatform : public Platform {
  public:
    // ---- What a test scripts -------------------------------------------------------------------------------

    SimPlatform();
    SimPlatform(SimPlatform&&) = default; // a moved-from platform holds no scripted failures
    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;
    // Fails the running test when a scripted failure never fired.
    ~SimPlatform() override;

    // Version reported by GetVersionExW.
    std::uint32_t versionMajor = 6;
    std::uint32_t versionMinor = 1;

    // The running image's first page as the loader mapped it: a DOS header, the PE signature at 0x80 and the
    // header fields that tie it to its file (SetImageIdentity). Copies of the platform share it.
    std::uint8_t* ImageHeaders() { return imageHeaders_->data(); }
    static constexpr std::uint32_t kImageTimeDateStamp = 0x5F3A2B1C;
    static constexpr std::uint32_t kImageSizeOfImage = 0x00480000;
    static constexpr std::uint32_t kImageCheckSum = 0x0047A1D3;
    void SetImageIdentity(std::uint32_t timeDateStamp, std::uint32_t sizeOfImage, std::uint32_t checkSum);
    // Bytes of a file whose headers carry the running image's identity, `rest` following them from offset 0x200.
    std::string FileOfImage(const std::string& rest = std::string()) const;

    // The stub's own module: handle handed to BootstrapMain (the image's base, where its headers lie), and its path.
  private:
    std::shared_ptr<std::array<std::uint8_t, 4096>> imageHeaders_ = std::make_shared<std::array<std::uint8_t, 4096>>();

  public:
    ModuleHandle instance = imageHeaders_->data();
    std::u16string modulePath = u"C:\\Users\\zoe\\Downloads\\ZelvorInstaller.exe";

    std::u16string tempPath = u"C:\\Users\\zoe\\AppData\\Local\\Temp\\";
    std::uint32_t tickCount = 0x1a2b3c;

    std::u16string currentDirectory = u"C:\\Users\\zoe\\Downloads";

    bool windowCreationFails = false;

    // The thread's ANSI code page (CP_THREAD_ACP, in which the stub reads the install tag) and the system's (CP_ACP,
    // in which a child reading its command line in ANSI gets it). Known: 1252 (whole), and a few characters each of
    // 1253, 932, 936 and 950 with some of their best fits; bytes the simulator does not know convert to '?'.
    std::uint32_t threadCodePage = 1252;
    std::uint32_t systemCodePage = 1252;

    // String tables: LoadStringW(instance, id) reads strings[id]. A missing id gives 0, with
    // ERROR_RESOURCE_NAME_NOT_FOUND when no id of its block of 16 is there, else leaving the last error as it was.
    std::map<std::uint32_t, std::u16string> strings;
    // MessageBoxW called when boxes are refused (no desktop): returns 0 with this last error.
    std::uint32_t messageBoxError = 0;

    // Resources of a file that LoadLibraryExW(AS_DATAFILE) can load, by type then id (enumerated in id order).
    struct Module {
        std::map<std::uint16_t, std::map<std::uint16_t, std::string>> resources;
        std::set<std::uint16_t> unlockable; // ids (RCDATA) whose LockResource yields nothing
    };
    // Registers `path` as a loadable image with these resources (also creates the file in the file system).
    void AddModule(const std::u16string& path, Module module);
    // The resources of the running image. Unset: those of the module registered at modulePath (the file the
    // process started from is still there); set, another file may lie at modulePath.
    std::optional<Module> runningImage;

    // Outcome of one child start, queued per program path (matched without regard to case).
    struct ChildOutcome {
        std::optional<std::uint32_t> startError;    // ShellExecuteExW fails with this last error (0 too)
        std::uint32_t exitCode = 0;                 // reported by GetExitCodeProcess
        bool outlivesWait = false;                  // a finite wait times out (an INFINITE one still ends)
        bool noProcessHandle = false;               // ShellExecuteExW succeeds but hands back no process handle
        std::optional<std::uint32_t> exitCodeError; // GetExitCodeProcess fails with this last error (0 too)
        std::function<void(SimPlatform&)> onStart;  // runs when the child starts (e.g. to inspect the files)

        static ChildOutcome Exits(std::uint32_t code) {
            ChildOutcome o;
            o.exitCode = code;
            return o;
        }
        static ChildOutcome StartFails(std::uint32_t error) {
            ChildOutcome o;
            o.startError = error;
            return o;
        }
        static ChildOutcome Outlives() {
            ChildOutcome o;
            o.outlivesWait = true;
            return o;
        }
    };
    void QueueChild(const std::u16string& programPath, ChildOutcome outcome);

    // The next call of `call` fails, leaving `lastError` as the thread's last error (0 too: a failure that leaves
    // no error behind). Several are taken in the order given. The call fails as Windows reports that call's
    // failure (false, 0, a null or invalid handle); the two shell calls that return an error return this one, or
    // ERROR_CANCELLED when it is 0. A scripted failure that has not fired when the platform is destroyed fails the
    // test: a script that names the wrong call cannot pass unseen.
    // With `succeedingCalls`, that many calls of `call` still succeed first (1: the second call fails).
    void FailNext(PlatformCall call, std::uint32_t lastError, int succeedingCalls = 0);

    // ---- Security ------------------------------------------------------------------------------------------
    // The process token's user, as a SID string; the one another user of the machine has.
    std::string userSid = "S-1-5-21-3623811015-3361044348-30300820-1013";
    static constexpr const char* kOtherUserSid = "S-1-5-21-3623811015-3361044348-30300820-1014";
    static constexpr const char* kSystemSid = "S-1-5-18";
    static constexpr const char* kAdministratorsSid = "S-1-5-32-544";

    // One access-allowed entry of a DACL, and a descriptor as SHCreateDirectoryExW received it.
    struct Ace {
        std::uint8_t flags = 0;
        std::uint32_t mask = 0;
        std::string sid;
        bool operator==(const Ace& other) const {
            return flags == other.flags && mask == other.mask && sid == other.sid;
        }
    };
    struct Descriptor {
        bool daclPresent = false;
        bool daclProtected = false;
        std::vector<Ace> dacl;
    };
    // The descriptor given when the directory `path` was created; null when it was made without one.
    const Descriptor* DescriptorOf(const std::u16string& path) const;
    // Another user (not an administrator) creating the file or directory `path`, as a local attacker racing the
    // stub would. Folders made without a descriptor take what their parent passes on; an unprotected descriptor
    // adds its entries to the parent's. Where no descriptor above says otherwise, the shared temporary folder
    // lets every user create files and folders. Returns true and creates it when that user may; false and
    // nothing is made otherwise (also when it exists already or its parent is missing).
    bool CreateAsOtherUser(const std::u16string& path, bool directory, const std::string& sid = kOtherUserSid);
    // Runs after each successful SHCreateDirectoryExW, with the path the call was given.
    std::function<void(SimPlatform&, const std::u16string&)> onDirectoryCreated;

    // ---- File system ---------------------------------------------------------------------------------------
    // Absolute Windows paths; compared without regard to ASCII case; "." elements are dropped.
    void AddDirectory(const std::u16string& path);
    void AddFile(const std::u16string& path, const std::string& content);
    bool DirectoryExists(const std::u16string& path) const;
    bool FileExists(const std::u16string& path) const;
    std::string FileContent(const std::u16string& path) const;
    // Every file and directory below `path` (relative names, directories end with a backslash), sorted.
    std::vector<std::u16string> ListTree(const std::u16string& path) const;

    // ---- What a test reads back --------------------------------------------------------------------------
    struct ChildRun {
        std::u16string file, parameters, directory, verb;
        std::uint32_t mask = 0;
        int show = 0;
        std::uint32_t waitLimit = 0; // the milliseconds the stub waited with (0 if it never waited)
        bool waitAlertable = false;
    };
    std::vector<ChildRun> runs;

    struct Box {
        std::u16string text, caption;
        std::uint32_t flags;
        WindowHandle owner;
    };
    std::vector<Box> boxes;

    std::vector<std::uint16_t> deleteFlags; // the flags of each SHFileOperationW call
    int windowsCreated = 0;
    int windowsDestroyed = 0;
    bool foregroundCalled = false;
    std::vector<std::string> calls; // every Platform call by name, in order

    // Handles, views, modules and windows currently open: a test asserts 0 at the end.
    int OpenHandles() const;

    // ---- Platform -------------------------------------------------------------------------------------------
    std::uint32_t GetLastError() override;
    bool GetVersionExW(OsVersionInfo* info) override;
    std::uint32_t GetModuleFileNameW(ModuleHandle module, char16_t* buffer, std::uint32_t size) override;
    std::uint32_t GetTempPathW(std::uint32_t size, char16_t* buffer) override;
    std::uint32_t GetTickCount() override;
    std::uint32_t FormatMessageW(std::uint32_t flags, const char16_t* source, char16_t* buffer, std::uint32_t size,
                                 const TemplateInsert* inserts, std::size_t insertCount) override;
    int MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char* source, int sourceLength,
                            char16_t* destination, int destinationSize) override;
    int WideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags, const char16_t* source, int sourceLength,
                            char* destination, int destinationSize, const char* defaultChar,
                            bool* usedDefaultChar) override;
    ModuleHandle LoadLibraryExW(const char16_t* path, Handle file, std::uint32_t flags) override;
    bool FreeLibrary(ModuleHandle module) override;
    bool EnumResourceNamesW(ModuleHandle module, std::uint16_t type, EnumResourceNameProc proc,
                            std::intptr_t context) override;
    ResourceHandle FindResourceW(ModuleHandle module, std::uint16_t id, std::uint16_t type) override;
    ResourceDataHandle LoadResource(ModuleHandle module, ResourceHandle resource) override;
    const void* LockResource(ResourceDataHandle data) override;
    std::uint32_t SizeofResource(ModuleHandle module, ResourceHandle resource) override;
    std::uint32_t GetCurrentDirectoryW(std::uint32_t size, char16_t* buffer) override;
    bool SetCurrentDirectoryW(const char16_t* path) override;
    Handle CreateFileA(const char* name, std::uint32_t access, std::uint32_t shareMode, std::uint32_t disposition,
                       std::uint32_t attributes) override;
    Handle CreateFileW(const char16_t* name, std::uint32_t access, std::uint32_t shareMode, std::uint32_t disposition,
                       std::uint32_t attributes) override;
    bool WriteFile(Handle file, const void* data, std::uint32_t size, std::uint32_t* written) override;
    bool GetFileSizeEx(Handle file, std::int64_t* size) override;
    bool DeleteFileA(const char* name) override;
    bool CloseHandle(Handle handle) override;
    Handle CreateFileMappingW(Handle file, std::uint32_t protect) override;
    const void* MapViewOfFile(Handle mapping, std::uint32_t access) override;
    bool UnmapViewOfFile(const void* view) override;
    std::uint32_t WaitForSingleObjectEx(Handle handle, std::uint32_t milliseconds, bool alertable) override;
    bool GetExitCodeProcess(Handle process, std::uint32_t* exitCode) override;
    Handle GetCurrentProcess() override;
    bool OpenProcessToken(Handle process, std::uint32_t desiredAccess, Handle* token) override;
    bool GetTokenInformation(Handle token, std::uint32_t informationClass, void* information, std::uint32_t length,
                             std::uint32_t* returnLength) override;
    bool CreateWellKnownSid(std::uint32_t sidType, void* sid, std::uint32_t* sidSize) override;
    bool InitializeAcl(void* acl, std::uint32_t length, std::uint32_t revision) override;
    bool AddAccessAllowedAceEx(void* acl, std::uint32_t revision, std::uint32_t aceFlags, std::uint32_t accessMask,
                               const void* sid) override;
    bool InitializeSecurityDescriptor(void* descriptor, std::uint32_t revision) override;
    bool SetSecurityDescriptorDacl(void* descriptor, bool daclPresent, void* dacl, bool daclDefaulted) override;
    bool SetSecurityDescriptorControl(void* descriptor, std::uint16_t bitsOfInterest, std::uint16_t bitsToSet) override;
    ModuleHandle GetModuleHandleW(const char16_t* name) override;
    WindowHandle CreateWindowExW(std::uint32_t exStyle, const char16_t* className, const char16_t* windowName,
                                 std::uint32_t style, int x, int y, int width, int height, WindowHandle parent,
                                 void* menu, ModuleHandle instance, void* param) override;
    bool SetForegroundWindow(WindowHandle window) override;
    bool DestroyWindow(WindowHandle window) override;
    int LoadStringW(ModuleHandle module, std::uint32_t id, char16_t* buffer, int size) override;
    int MessageBoxW(WindowHandle owner, const char16_t* text, const char16_t* caption, std::uint32_t type) override;
    char16_t CharLowerW(char16_t character) override;
    int SHCreateDirectoryExW(WindowHandle owner, const char16_t* path, const SecurityAttributes* attributes) override;
    int SHFileOperationW(FileOperation* operation) override;
    bool ShellExecuteExW(ShellExecuteRequest* request) override;
    bool PathRemoveFileSpecW(char16_t* path) override;
    std::uint32_t UrlUnescapeW(const char16_t* url, char16_t* unescaped, std::uint32_t* size,
                               std::uint32_t flags) override;

  private:
    struct Node; // a file or a directory
    struct OpenFile;
    struct Process;
    struct ResourceKey {
        const void* module;
        std::uint16_t type;
        std::uint16_t id;
    };
    bool FailIfScripted(PlatformCall call, const char* name);
    const SimCodePage* CodePage(std::uint32_t codePage) const; // null for one the simulator does not know
    Handle OpenNode(const std::u16string& name, std::uint32_t access, std::uint32_t shareMode,
                    std::uint32_t disposition);
    std::u16string Absolute(const std::u16string& path) const;
    std::uint32_t lastError_ = 0;
    struct ScriptedFailure {
        std::uint32_t lastError;
        int succeedingCalls;
    };
    std::map<PlatformCall, std::deque<ScriptedFailure>> scriptedFailures_;
    std::map<std::u16string, std::shared_ptr<Node>> nodes_; // key: normalised lower-case path
    std::map<std::u16string, Module> modules_;              // key: normalised lower-case path
    std::map<std::u16string, std::vector<ChildOutcome>> children_;
    // The module a handle stands for: the running image for `instance`, else one loaded as a data file.
    const Module* ModuleOf(ModuleHandle module) const;
    std::map<std::uintptr_t, std::shared_ptr<OpenFile>> files_;
    std::map<std::uintptr_t, std::shared_ptr<OpenFile>> mappings_;
    std::map<const void*, std::shared_ptr<std::string>> views_;
    std::map<std::uintptr_t, const Module*> loaded_;
    std::map<std::uintptr_t, std::shared_ptr<Process>> processes_;
    std::set<std::uintptr_t> windows_;
    std::set<std::uintptr_t> tokens_;
    std::map<std::uintptr_t, ResourceKey> resources_; // handed out by FindResourceW; data handle = same value
    std::uintptr_t nextHandle_ = 0x1000;
};
