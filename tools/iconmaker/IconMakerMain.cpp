// zelvor-iconmaker: writes the stub's icon file.
#include <cstdio>
#include <fstream>

#include "tools/iconmaker/InstallerIcon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelvor-iconmaker <output.ico>\n");
        return 2;
    }
    const std::vector<std::uint8_t> icon = MakeInstallerIconFile();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(icon.data()), static_cast<std::streamsize>(icon.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "zelvor-iconmaker: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
