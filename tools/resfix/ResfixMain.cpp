// zelvor-resfix: moves a linked stub's resources to a page boundary of the file and sets every resource data
// entry's code page to 1252, in place.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/resfix/AlignResourceSection.h"
#include "tools/resfix/FixResourceCodePages.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelvor-resfix <image.exe>\n"
                             "Moves the resource section to a page boundary of the file (so that the loader maps the\n"
                             "payload instead of copying it), sets the code page of every resource data entry to 1252\n"
                             "and updates the checksum.\n");
        return 2;
    }
    const std::string path = argv[1];
    std::vector<std::uint8_t> image;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "zelvor-resfix: cannot open %s\n", path.c_str());
            return 1;
        }
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::size_t padding = 0;
    std::size_t changed = 0;
    std::string error;
    if (!AlignResourceSection(image, padding, error) || !FixResourceCodePages(image, changed, error)) {
        std::fprintf(stderr, "zelvor-resfix: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    if (padding == 0 && changed == 0) {
        return 0;
    }
    // Written beside the original and renamed over it, so that a failed write leaves the original whole.
    const std::string temporary = path + ".resfix";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "zelvor-resfix: cannot write %s\n", temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "zelvor-resfix: cannot replace %s\n", path.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
