// The stub's icon: a turtle-green rounded square with a white arrow pointing down onto a bar, drawn by code.
#include "tools/iconmaker/InstallerIcon.h"

#include <algorithm>
#include <cmath>

namespace {

// Byte sizes of the bitmap info header, a 256-entry palette of 4 bytes each, the icon directory
// and one directory entry.
constexpr std::size_t kBitmapInfoHeaderSize = 40;
constexpr std::size_t kPaletteSize = 256 * 4;
constexpr std::size_t kIconDirSize = 6;
constexpr std::size_t kIconDirEntrySize = 16;
constexpr int kSamples = 8; // supersamples per pixel along each axis
// The 8-bit palette holds 16 vertical shades of green, each mixed with white in 8 steps: 16 x 8 =
// 128 colours after entry 0.
constexpr int kGradientLevels = 16;
constexpr int kWhiteLevels = 8;
static_assert(1 + kGradientLevels * kWhiteLevels <= 256, "the 8-bit palette holds every shade");

// Little-endian, as both the icon directory and the bitmap header store their numbers; only the
// low 16 bits of value are written.
void PutLe16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    PutLe16(out, value & 0xFFFF);
    PutLe16(out, value >> 16);
}

// Rounds each row up to whole 32-bit words: 48 pixels at 1 bit are 48 bits, padded to 64, so 8
// bytes; 16 at 1 bit take 4 bytes; 48 at 8 bits take 48.
std::size_t RowBytes(std::uint32_t width, std::uint32_t bits) { return ((width * bits + 31) / 32) * 4; }

// The artwork in unit coordinates (x right, y down, 0 to 1).
bool InRoundedSquare(double x, double y) {
    constexpr double margin = 1.0 / 16, radius = 0.22;
    // Outside a margin of 1/16 on every side nothing belongs to the square.
    if (x < margin || x > 1 - margin || y < margin || y > 1 - margin) {
        return false;
    }
    // Clamping finds the nearest point of the inner rectangle shrunk by the radius; inside it the
    // distance is 0, and near a corner the test becomes a circle of radius 0.22 around that
    // corner's centre.
    const double cx = std::clamp(x, margin + radius, 1 - margin - radius);
    const double cy = std::clamp(y, margin + radius, 1 - margin - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}
bool InArrow(double x, double y) {
    const bool shaft = x >= 0.41 && x <= 0.59 && y >= 0.17 && y <= 0.50;
    constexpr double headTop = 0.45, headTip = 0.74, headHalfWidth = 0.27;
    // The head is a triangle whose half-width narrows linearly from 0.27 at y = 0.45 to 0 at the
    // tip y = 0.74; at y = 0.595 it is 0.135.
    const bool head =
        y >= headTop && y <= headTip && std::fabs(x - 0.5) <= headHalfWidth * (headTip - y) / (headTip - headTop);
    const bool bar = x >= 0.24 && x <= 0.76 && y >= 0.79 && y <= 0.86;
    return shaft || head || bar;
}

struct Rgb {
    double r, g, b;
};
// Linear interpolation per channel: t = 0 gives a, t = 1 gives b, t = 0.5 the midpoint.
Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
// Green, lighter at the top.
Rgb Green(double t) { return Mix({0x4C, 0xAF, 0x50}, {0x2E, 0x7D, 0x32}, t); }
constexpr Rgb kWhite{255, 255, 255};
// Clamps before rounding, so a mix slightly outside 0 to 255 saturates instead of wrapping in the
// byte cast.
std::uint8_t Channel(double value) { return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0))); }

// What covers one pixel: the share of the square, and the share of the square that is white.
struct Coverage {
    double square;
    double white;
};
// Samples an 8 x 8 grid at the centres of sub-cells: for px = 0 in a 16-pixel image the first
// sample sits at x = (0 + 0.0625) / 16.
Coverage PixelCoverage(std::uint32_t size, std::uint32_t px, std::uint32_t py) {
    int inSquare = 0, inWhite = 0;
    for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
            const double x = (px + (sx + 0.5) / kSamples) / size;
            const double y = (py + (sy + 0.5) / kSamples) / size;
            if (InRoundedSquare(x, y)) {
                ++inSquare;
                // The arrow is tested only where the square is, so white is a share of the
                // square's samples, not of the whole pixel.
                inWhite += InArrow(x, y) ? 1 : 0;
            }
        }
    }
    const double total = kSamples * kSamples;
    // A pixel with no square samples reports white 0 instead of dividing by zero.
    return {inSquare / total, inSquare == 0 ? 0.0 : static_cast<double>(inWhite) / inSquare};
}

} // namespace

std::vector<std::uint8_t> MakeInstallerIconImage(IconImageFormat format) {
    const std::uint32_t size = format.size;
    const std::uint32_t bits = format.bitsPerPixel;
    const std::size_t colourRow = RowBytes(size, bits);
    const std::size_t maskRow = RowBytes(size, 1);
    std::vector<std::uint8_t> out;
    PutLe32(out, kBitmapInfoHeaderSize);
    PutLe32(out, size);
    PutLe32(out, size * 2); // colour pixels and mask
    PutLe16(out, 1);        // planes
    PutLe16(out, bits);
    PutLe32(out, 0); // BI_RGB
    // Size of colour and mask data: for 48 pixels at 8 bits, (48 + 8) x 48 = 2688 bytes.
    PutLe32(out, static_cast<std::uint32_t>((colourRow + maskRow) * size));
    PutLe32(out, 0);
    PutLe32(out, 0);
    PutLe32(out, 0); // all 256 palette entries for 8 bits; none for 32
    PutLe32(out, 0);

    if (bits == 8) {
        // Entry 0 is black (the transparent pixels); then every gradient step at every share of white.
        std::vector<std::uint8_t> palette(kPaletteSize, 0);
        for (int g = 0; g < kGradientLevels; ++g) {
            for (int w = 0; w < kWhiteLevels; ++w) {
                const Rgb colour = Mix(Green(static_cast<double>(g) / (kGradientLevels - 1)), kWhite,
                                       static_cast<double>(w) / (kWhiteLevels - 1));
                // Entry index 1 + g x 8 + w: g = 2, w = 3 gives entry 20, bytes 80 to 83; the
                // fourth byte of each entry stays 0.
                std::uint8_t* entry = &palette[(1 + g * kWhiteLevels + w) * 4];
                // Palette entries are stored blue, green, red.
                entry[0] = Channel(colour.b);
                entry[1] = Channel(colour.g);
                entry[2] = Channel(colour.r);
            }
        }
        out.insert(out.end(), palette.begin(), palette.end());
    }

    // Zero-filled buffers: row padding and transparent colour pixels stay 0, and a clear mask bit
    // means opaque.
    std::vector<std::uint8_t> colour(colourRow * size, 0);
    std::vector<std::uint8_t> mask(maskRow * size, 0);
    for (std::uint32_t py = 0; py < size; ++py) {
        const std::uint32_t row = size - 1 - py; // rows are stored bottom-up
        // The gradient follows the pixel centre's row, so t runs from 0.5 / size at the top, the
        // lightest green, to just under 1 at the bottom.
        const double t = (py + 0.5) / size;
        for (std::uint32_t px = 0; px < size; ++px) {
            const Coverage coverage = PixelCoverage(size, px, py);
            bool transparent = false;
            if (bits == 8) {
                // Without alpha a pixel is either drawn or see-through: at least half its samples
                // in the square makes it opaque.
                transparent = coverage.square < 0.5;
                if (!transparent) {
                    // Picks the nearest palette step: t = 0.5 gives g = lround(7.5) = 8, white 0.3
                    // gives w = lround(2.1) = 2, so index 1 + 64 + 2 = 67.
                    const int g = static_cast<int>(std::lround(t * (kGradientLevels - 1)));
                    const int w = static_cast<int>(std::lround(coverage.white * (kWhiteLevels - 1)));
                    colour[row * colourRow + px] = static_cast<std::uint8_t>(1 + g * kWhiteLevels + w);
                }
            } else {
                // Edge coverage becomes alpha: 32 of 64 samples give 127.5, rounded to 128; only a
                // pixel with no square samples at all is masked.
                const std::uint8_t alpha = Channel(coverage.square * 255);
                transparent = alpha == 0;
                if (!transparent) {
                    const Rgb c = Mix(Green(t), kWhite, coverage.white);
                    std::uint8_t* pixel = &colour[row * colourRow + px * 4];
                    pixel[0] = Channel(c.b);
                    pixel[1] = Channel(c.g);
                    pixel[2] = Channel(c.r);
                    pixel[3] = alpha;
                }
            }
            if (transparent) {
                // Mask bits run from the most significant bit of each byte: px = 10 sets bit 0x20
                // of byte 1 in its row.
                mask[row * maskRow + px / 8] |= static_cast<std::uint8_t>(0x80 >> (px % 8));
            }
        }
    }
    // After the header (and palette for 8 bits) come the colour rows, then the mask rows, matching
    // the size written into the header.
    out.insert(out.end(), colour.begin(), colour.end());
    out.insert(out.end(), mask.begin(), mask.end());
    return out;
}

// The images are built first so their lengths are known when the directory entries and offsets are
// written.
std::vector<std::uint8_t> MakeInstallerIconFile() {
    std::vector<std::vector<std::uint8_t>> images;
    for (const IconImageFormat& format : kInstallerIconImages) {
        images.push_back(MakeInstallerIconImage(format));
    }
    std::vector<std::uint8_t> out;
    PutLe16(out, 0); // reserved
    PutLe16(out, 1); // icon
    PutLe16(out, static_cast<std::uint32_t>(kInstallerIconImageCount));
    // The first image starts after the 6-byte directory and six 16-byte entries: 6 + 96 = 102.
    std::size_t offset = kIconDirSize + kIconDirEntrySize * kInstallerIconImageCount;
    for (std::size_t i = 0; i < kInstallerIconImageCount; ++i) {
        // Width then height, one byte each.
        out.push_back(static_cast<std::uint8_t>(kInstallerIconImages[i].size));
        out.push_back(static_cast<std::uint8_t>(kInstallerIconImages[i].size));
        out.push_back(0); // colour count: 0 for 256 colours and more
        out.push_back(0); // reserved
        PutLe16(out, 1);  // planes
        PutLe16(out, kInstallerIconImages[i].bitsPerPixel);
        PutLe32(out, static_cast<std::uint32_t>(images[i].size()));
        // Offsets accumulate: the second image begins at 102 plus the first image's length.
        PutLe32(out, static_cast<std::uint32_t>(offset));
        offset += images[i].size();
    }
    // Images are appended in the same order as their entries, so each stored offset points at its
    // own image.
    for (const std::vector<std::uint8_t>& image : images) {
        out.insert(out.end(), image.begin(), image.end());
    }
    return out;
}
