// The stub's icon: six images (48, 32, 16 pixels at 8 and at 32 bits per pixel) drawn by code, as an .ico file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct IconImageFormat {
    std::uint32_t size;         // width and height in pixels
    std::uint16_t bitsPerPixel; // 8 (256-colour palette) or 32 (with alpha)
};

// The images in the order the icon file (and so the icon group) lists them.
constexpr IconImageFormat kInstallerIconImages[] = {{48, 8}, {32, 8}, {16, 8}, {48, 32}, {32, 32}, {16, 32}};
constexpr std::size_t kInstallerIconImageCount = sizeof(kInstallerIconImages) / sizeof(kInstallerIconImages[0]);

// One icon image as stored: BITMAPINFOHEADER (height doubled), the palette for 8 bits, the colour pixels
// (rows bottom-up, each padded to 4 bytes), then the 1-bit AND mask (1 = transparent).
std::vector<std::uint8_t> MakeInstallerIconImage(IconImageFormat format);

// The whole .ico file: ICONDIR, one ICONDIRENTRY per image (colour count 0, reserved 0, one plane), the images.
// The same bytes on every call.
std::vector<std::uint8_t> MakeInstallerIconFile();
