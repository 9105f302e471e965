// Owners for platform handles: one template whose traits say what "empty" is and how to close.
#pragma once

#include "platform/Platform.h"

// Holds one platform value and closes it through Traits::Close on destruction, Close or Reset;
// copying is deleted so that each value has one owner and is closed once. Moving is not declared
// either, so an owner stays where it was built and Release hands a value on.
template <typename Traits> class UniqueResource {
  public:
    using Value = typename Traits::Value;

    // The Platform must outlive the owner, because Close calls through this stored pointer. The
    // default value is the traits' empty value, so a default-built owner closes nothing.
    explicit UniqueResource(Platform& platform, Value value = Traits::Empty()) : platform_(&platform), value_(value) {}
    ~UniqueResource() { Close(); }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    Value Get() const { return value_; }
    bool IsEmpty() const { return value_ == Traits::Empty(); }
    // Gives up ownership without closing.
    Value Release() {
        Value value = value_;
        value_ = Traits::Empty();
        return value;
    }
    // Closes what is held, once; repeatable.
    void Close() {
        if (!IsEmpty()) {
            Traits::Close(*platform_, value_);
            value_ = Traits::Empty();
        }
    }
    // The old value is closed before the new one is stored, so replacing never leaves the old
    // handle open; the new value is taken as is, and an empty value leaves the owner empty.
    void Reset(Value value) {
        Close();
        value_ = value;
    }

  private:
    Platform* platform_;
    Value value_;
};

// File handles count InvalidHandleValue() as empty, matching what the CreateFile calls return on
// failure, while the other traits below count null as empty; holding a CreateFile result in a
// UniqueHandle would close the invalid value.
struct FileTraits {
    using Value = Handle;
    static Value Empty() { return InvalidHandleValue(); }
    // Clean-up never changes a result.
    static void Close(Platform& platform, Value value) { (void)platform.CloseHandle(value); }
};

// For handles whose failure value is null, such as the results of CreateFileMappingW and
// OpenProcessToken in Win32Platform, the latter of which also stores null on failure.
struct KernelHandleTraits {
    using Value = Handle;
    static Value Empty() { return nullptr; }
    static void Close(Platform& platform, Value value) { (void)platform.CloseHandle(value); }
};

// Closing a view unmaps it rather than calling CloseHandle; the mapping handle it came from needs
// its own owner.
struct ViewTraits {
    using Value = const void*;
    static Value Empty() { return nullptr; }
    static void Close(Platform& platform, Value value) { (void)platform.UnmapViewOfFile(value); }
};

struct ModuleTraits {
    using Value = ModuleHandle;
    static Value Empty() { return nullptr; }
    static void Close(Platform& platform, Value value) { (void)platform.FreeLibrary(value); }
};

// Closing a window destroys it, so a UniqueWindow owns the window itself and not just a reference
// to it.
struct WindowTraits {
    using Value = WindowHandle;
    static Value Empty() { return nullptr; }
    static void Close(Platform& platform, Value value) { (void)platform.DestroyWindow(value); }
};

using UniqueFile = UniqueResource<FileTraits>;
using UniqueHandle = UniqueResource<KernelHandleTraits>;
using UniqueView = UniqueResource<ViewTraits>;
using UniqueModule = UniqueResource<ModuleTraits>;
using UniqueWindow = UniqueResource<WindowTraits>;
