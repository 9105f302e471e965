// The names the stub, the packer, the tools and the tests share of the suite's payload: the version folder, the two
// programs the stub starts, where the records lie among the resources and the code page of every resource entry.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

// The version folder inside the work directory that holds the setup program. Macros, so that a narrow or a wide
// text can be spelled from them ("" ZELVOR_VERSION_FOLDER, u"" ZELVOR_VERSION_FOLDER) and a template can hold them.
#define ZELVOR_VERSION_FOLDER "3.1.2206.4417"
#define ZELVOR_SETUP_PROGRAM "ZelvorUpdaterSetup.exe"
#define ZELVOR_UPDATER_PROGRAM "ZelvorUpdater.exe"

constexpr char kVersionFolder[] = ZELVOR_VERSION_FOLDER;
constexpr char16_t kSetupProgram[] = u"" ZELVOR_SETUP_PROGRAM;
constexpr char16_t kUpdaterProgram[] = u"" ZELVOR_UPDATER_PROGRAM;

// The record names of the two programs; ".\" elements aside, a payload holds both.
constexpr char kSetupRecordName[] = ZELVOR_VERSION_FOLDER "\\" ZELVOR_SETUP_PROGRAM;
constexpr char kUpdaterRecordName[] = ZELVOR_UPDATER_PROGRAM;

// The payload records are RCDATA resources, language neutral, with ids from 1001 upward without gaps.
constexpr std::uint16_t kPayloadResourceType = win32::kRtRcdata;
constexpr std::uint16_t kFirstPayloadId = 1001;
constexpr std::uint16_t kLastPayloadId = 0xFFFF;
// The code page on every resource data entry of the stub.
constexpr std::uint32_t kResourceCodePage = 1252;
