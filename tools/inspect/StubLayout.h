// What the stub's resource section holds: types, ids, languages, every message text, the icon and the manifest.
// The one table of expected texts: the inspection tool checks built stubs against it and the tests use it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/SuiteNames.h" // RCDATA, the first record id, the code page
#include "res/resource.h"

constexpr std::uint16_t kResourceTypeIcon = win32::kRtIcon;
constexpr std::uint16_t kResourceTypeString = win32::kRtString;
constexpr std::uint16_t kResourceTypeRcdata = kPayloadResourceType;
constexpr std::uint16_t kResourceTypeGroupIcon = win32::kRtGroupIcon;
constexpr std::uint16_t kResourceTypeVersion = 16;
constexpr std::uint16_t kResourceTypeManifest = win32::kRtManifest;

// The only types present, in ascending order.
constexpr std::uint16_t kStubResourceTypes[] = {kResourceTypeIcon, kResourceTypeString, kResourceTypeRcdata,
                                                kResourceTypeGroupIcon, kResourceTypeManifest};

constexpr std::uint32_t kStubCodePage = kResourceCodePage;
constexpr std::uint16_t kNeutralLanguage = 0;

// ---- String tables -----------------------------------------------------------------------------------------
// A string id N lies in block N / 16 + 1 at position N % 16; a block is 16 entries of a 16-bit count and that
// many UTF-16 units, without terminators.
constexpr std::size_t kStringsPerBlock = 16;
constexpr std::uint16_t StringBlockOf(std::uint32_t id) {
    return static_cast<std::uint16_t>(id / kStringsPerBlock + 1);
}
constexpr std::size_t StringPositionOf(std::uint32_t id) { return id % kStringsPerBlock; }
constexpr std::uint32_t kStubStringIds[] = {IDS_BOX_CAPTION, IDS_INSTALL_FAILED, IDS_UNSUPPORTED_VERSION};
constexpr std::uint16_t kStubStringBlocks[] = {StringBlockOf(IDS_BOX_CAPTION), StringBlockOf(IDS_UNSUPPORTED_VERSION)};
static_assert(StringBlockOf(IDS_BOX_CAPTION) == 459 && StringPositionOf(IDS_BOX_CAPTION) == 2, "block 459");
static_assert(StringBlockOf(IDS_INSTALL_FAILED) == 459 && StringPositionOf(IDS_INSTALL_FAILED) == 3, "block 459");
static_assert(StringBlockOf(IDS_UNSUPPORTED_VERSION) == 1040 && StringPositionOf(IDS_UNSUPPORTED_VERSION) == 11,
              "block 1040");

// One language's table: the three texts as stored (\n is the line feed U+000A).
struct StubLanguageTexts {
    std::uint16_t languageId;
    const char* languageName;
    const char16_t* caption;            // IDS_BOX_CAPTION
    const char16_t* installFailed;      // IDS_INSTALL_FAILED, with one %1!x!
    const char16_t* unsupportedVersion; // IDS_UNSUPPORTED_VERSION
};

// The 22 languages in ascending id order.
extern const StubLanguageTexts kStubLanguages[22];
constexpr std::size_t kStubLanguageCount = sizeof(kStubLanguages) / sizeof(kStubLanguages[0]);

// The table for `languageId`, or null.
const StubLanguageTexts* FindStubLanguage(std::uint16_t languageId);
// The expected text of `stringId` in `texts`, or null for an id that the stub does not store.
const char16_t* StubText(const StubLanguageTexts& texts, std::uint32_t stringId);

// ---- Icon ----------------------------------------------------------------------------------------------------
constexpr std::uint16_t kStubIconGroupId = IDI_INSTALLER;
static_assert(kStubIconGroupId == 25491, "icon group id");

struct StubIconImage {
    std::uint16_t id;
    std::uint32_t size; // width and height in pixels
    std::uint16_t bitsPerPixel;
    std::uint32_t bytes;
};
// The images in the order the group lists them.
constexpr StubIconImage kStubIconImages[] = {{1, 48, 8, 3752},  {2, 32, 8, 2216},  {3, 16, 8, 1384},
                                             {4, 48, 32, 9640}, {5, 32, 32, 4264}, {6, 16, 32, 1128}};
constexpr std::size_t kStubIconImageCount = sizeof(kStubIconImages) / sizeof(kStubIconImages[0]);

// ---- Manifest -----------------------------------------------------------------------------------------------
constexpr std::uint16_t kStubManifestId = 1;
extern const char kStubManifest[];
constexpr std::size_t kStubManifestSize = 613;

// ---- Payload --------------------------------------------------------------------------------------------------
constexpr std::uint16_t kStubFirstRecordId = kFirstPayloadId;
