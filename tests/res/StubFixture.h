// The resources of a stub that matches the expected layout, made in memory for the layout tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/pe/PeFixture.h"
#include "tools/inspect/StubLayout.h"

// A string block as the resource compiler stores it: per entry its length in units, then the units.
std::vector<std::uint8_t> EncodeBlock(const std::vector<std::u16string>& entries);
// String block `block` of one language's expected texts.
std::vector<std::uint8_t> StringBlockOfTable(std::uint16_t block, const StubLanguageTexts& texts);
// The group icon directory of the stub's icon images.
std::vector<std::uint8_t> GroupIconData();
// One payload record of `name` holding `data`.
std::vector<std::uint8_t> Record(const std::string& name, const std::string& data);
// Everything a stub carries, in directory order, with three payload records.
std::vector<FixtureResource> MatchingResources();
