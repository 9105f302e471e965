// The ANSI code pages a tag may be stamped for, and which UTF-16 units each holds exactly, from generated tables.
#include <cstddef>
#include <cstdint>

#include "stamping/Stamping.h"

extern "C" constexpr unsigned zelvor_code_pages[ZELVOR_CODE_PAGE_COUNT] = {874,  932,  936,  949,  950,  1250, 1251,
                                                                           1252, 1253, 1254, 1255, 1256, 1257, 1258};

namespace {

#include "stamping/CodePageTables.inc"

// One code page's generated entries (their layout is described at the top of CodePageTables.inc).
struct CodePageTable {
    unsigned codePage;
    const std::uint32_t* entries;
    std::size_t count;
};

template <std::size_t N> constexpr CodePageTable TableOf(unsigned codePage, const std::uint32_t (&entries)[N]) {
    return CodePageTable{codePage, entries, N};
}

// In the order of zelvor_code_pages.
constexpr CodePageTable kTables[ZELVOR_CODE_PAGE_COUNT] = {
    TableOf(874, kCodePage874),   TableOf(932, kCodePage932),   TableOf(936, kCodePage936),
    TableOf(949, kCodePage949),   TableOf(950, kCodePage950),   TableOf(1250, kCodePage1250),
    TableOf(1251, kCodePage1251), TableOf(1252, kCodePage1252), TableOf(1253, kCodePage1253),
    TableOf(1254, kCodePage1254), TableOf(1255, kCodePage1255), TableOf(1256, kCodePage1256),
    TableOf(1257, kCodePage1257), TableOf(1258, kCodePage1258),
};

// The tables' code pages are zelvor_code_pages, and each table starts at U+0080 (the search relies on it; that the
// units ascend is the generator's to keep and the Wine test's to check).
constexpr bool TablesMatchCodePages() {
    for (std::size_t i = 0; i < ZELVOR_CODE_PAGE_COUNT; ++i) {
        if (kTables[i].codePage != zelvor_code_pages[i] || kTables[i].entries[0] >> 16 != 0x80) {
            return false;
        }
    }
    return true;
}
static_assert(TablesMatchCodePages(), "one table per code page, in order, each from U+0080");

const CodePageTable* FindTable(unsigned codePage) {
    for (const CodePageTable& table : kTables) {
        if (table.codePage == codePage) {
            return &table;
        }
    }
    return nullptr;
}

// The entry whose run holds `unit` (U+0080 or above): the last one starting at or below it.
std::uint32_t EntryFor(const CodePageTable& table, std::uint16_t unit) {
    const std::uint32_t key = static_cast<std::uint32_t>(unit) << 16 | 0xFFFF;
    std::size_t low = 0; // entries[low] <= key, as entries[0] starts at U+0080
    std::size_t high = table.count;
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (table.entries[middle] <= key) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return table.entries[low];
}

} // namespace

extern "C" {

int zelvor_code_page_known(unsigned codePage) { return FindTable(codePage) != nullptr ? 1 : 0; }

size_t zelvor_code_page_encode(unsigned codePage, uint16_t unit, uint8_t bytes[2]) {
    const CodePageTable* table = FindTable(codePage);
    if (table == nullptr || unit < 0x80) {
        return 0;
    }
    const std::uint32_t entry = EntryFor(*table, unit);
    const unsigned start = entry >> 16;
    const unsigned first = entry & 0xFFFF;
    if (first == 0) {
        return 0;
    }
    const unsigned value = first + (unit - start);
    if (value <= 0xFF) {
        bytes[0] = static_cast<std::uint8_t>(value);
        return 1;
    }
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value & 0xFF);
    return 2;
}

} // extern "C"
