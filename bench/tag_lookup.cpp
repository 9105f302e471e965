// Benchmarks of the install tag: the lookup in a 4 MB and a 400 MB file (it reads the headers and the tag only,
// so its time must not grow with the file), and stamping a 4.4 MB signed file against a plain copy of it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "handoff/InstallTag.h"
#include "tests/pe/PeFixture.h"
#include "tools/stamp/StampInstallTag.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCertificateFieldOffset = kSignedFixturePeOffset + 152;

// Writes a signed and stamped PE32 file of `size` bytes: the fixture's headers at the start, its certificate
// table (with the tag) at the end, and a hole between them, so that even 400 MB cost no disk.
fs::path MakeTaggedFile(std::size_t size) {
    Bytes image = MakeSignedPe32(1500);
    if (StampInstallTag(image, "brand=ZLVR&lang=en") != ZELVOR_OK) {
        std::fprintf(stderr, "the fixture could not be stamped\n");
        std::abort();
    }
    const std::size_t tableSize = image.size() - kFixtureCertificateOffset;
    const std::size_t tableOffset = (size - tableSize) & ~static_cast<std::size_t>(7);
    PutLe32(image, kCertificateFieldOffset, static_cast<std::uint32_t>(tableOffset));
    const fs::path path = fs::temp_directory_path() / ("zelvor-tag-bench-" + std::to_string(size) + ".bin");
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0 || ::pwrite(fd, image.data(), kFixtureCertificateOffset, 0) < 0 ||
        ::pwrite(fd, image.data() + kFixtureCertificateOffset, tableSize, static_cast<off_t>(tableOffset)) < 0 ||
        ::ftruncate(fd, static_cast<off_t>(tableOffset + tableSize)) != 0) {
        std::perror("writing the benchmark file");
        std::abort();
    }
    ::close(fd);
    return path;
}

// The lookup itself, over a read-only mapping of the whole file as the stub makes it.
void LocateInMappedFile(benchmark::State& state) {
    const fs::path path = MakeTaggedFile(static_cast<std::size_t>(state.range(0)));
    const int fd = ::open(path.c_str(), O_RDONLY);
    const std::size_t size = fs::file_size(path);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED) {
        state.SkipWithError("mmap failed");
        return;
    }
    for (auto _ : state) {
        auto location = LocateInstallTag(static_cast<const std::uint8_t*>(view), size);
        benchmark::DoNotOptimize(location);
        if (!location) {
            state.SkipWithError("no tag found");
            break;
        }
    }
    ::munmap(view, size);
    ::close(fd);
    fs::remove(path);
}
BENCHMARK(LocateInMappedFile)->Arg(4 << 20)->Arg(400 << 20);

// Open, map, look up and close: the whole of what the stub pays per run.
void OpenMapLocateClose(benchmark::State& state) {
    const fs::path path = MakeTaggedFile(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        const std::size_t size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
        void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        auto location = LocateInstallTag(static_cast<const std::uint8_t*>(view), size);
        benchmark::DoNotOptimize(location);
        ::munmap(view, size);
        ::close(fd);
    }
    fs::remove(path);
}
BENCHMARK(OpenMapLocateClose)->Arg(4 << 20)->Arg(400 << 20)->Unit(benchmark::kMicrosecond);

// A signed 4.4 MB file, as the stub with its payload is: headers, 4.4 MB of data, the certificate table.
fs::path MakeSignedStub() {
    Bytes image = MakeSignedPe32(1500);
    const std::size_t tableSize = image.size() - kFixtureCertificateOffset;
    Bytes file(image.begin(), image.begin() + kFixtureCertificateOffset);
    file.resize(4400000 - tableSize, 0x5A);
    const std::size_t tableOffset = file.size();
    file.insert(file.end(), image.begin() + kFixtureCertificateOffset, image.end());
    PutLe32(file, kCertificateFieldOffset, static_cast<std::uint32_t>(tableOffset));
    const fs::path path = fs::temp_directory_path() / "zelvor-stamp-bench-in.exe";
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    return path;
}

void BM_StampFile(benchmark::State& state) {
    const fs::path in = MakeSignedStub();
    const fs::path out = fs::temp_directory_path() / "zelvor-stamp-bench-out.exe";
    FileFault fault;
    StampReport report;
    for (auto _ : state) {
        if (StampFile(in.string(), out.string(), "brand=ZLVR&lang=en", fault, report) != ZELVOR_OK) {
            state.SkipWithError(fault.reason.c_str());
            break;
        }
    }
    fs::remove(in);
    fs::remove(out);
}
BENCHMARK(BM_StampFile)->Name("StampFile")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyFile(benchmark::State& state) {
    const fs::path in = MakeSignedStub();
    const fs::path out = fs::temp_directory_path() / "zelvor-stamp-bench-copy.exe";
    for (auto _ : state) {
        fs::copy_file(in, out, fs::copy_options::overwrite_existing);
    }
    fs::remove(in);
    fs::remove(out);
}
BENCHMARK(BM_CopyFile)->Name("CopyFile")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
