"""Every fault and bad input that the Wine tests put the real stub through, with the outcome each proves: the
exit code, the box and what stays on disk. The fault tests read their expectations from here, and the section
"What happens when..." of README.md is this table (`python3 tests/wine/fault_table.py` prints it)."""

import dataclasses
import pathlib

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
SECTION = "## What happens when..."

# What stays on disk, in the words of the table; the tests check each against the folder the run used.
NOTHING = "nothing: no work directory is made"
REMOVED = "the work directory is removed"
KEPT = "the work directory stays (for the updater, or after an \"-au\" run)"

UNSUPPORTED_BOX = "unsupported-version box"


@dataclasses.dataclass(frozen=True)
class Fault:
    key: str
    what: str
    exit_code: object  # the exit code, or a text where the outcome has more than one form
    box: object  # None (no box), the code the error box shows, or UNSUPPORTED_BOX
    left: str  # NOTHING, REMOVED or KEPT
    test: str  # file::[Class::]function that proves the row
    left_also: str = ""  # what else the test checks on disk
    pending: str = ""  # a defect this row shows today: the test is marked as an expected failure until fixed

    def box_text(self):
        if self.box is None:
            return "none"
        if self.box == UNSUPPORTED_BOX:
            return UNSUPPORTED_BOX
        return f"error box, code 0x{self.box:x}"

    def exit_text(self):
        if isinstance(self.exit_code, int):
            return f"{self.exit_code} (0x{self.exit_code:x})" if self.exit_code > 9 else str(self.exit_code)
        return self.exit_code


FAULTS = [
    # The command line and the version gate (tests/wine/test_install.py).
    Fault("bad-token-after-hidden", 'an unrecognised token after "-hidden"', 87, None, NOTHING,
          "test_install.py::TestGateAndCommandLine::test_unrecognised_token_after_hidden_exits_87_without_a_box"),
    Fault("unsupported-version", 'Windows 10, 8 or Server 2003, also with "-hidden -au" or a bad token', 1,
          UNSUPPORTED_BOX, NOTHING,
          "test_install.py::TestGateAndCommandLine::test_unsupported_versions_get_the_unsupported_box_and_no_install"),
    # The setup and the updater report failures (tests/wine/test_install.py, test_faults.py, test_payload_wine.py).
    Fault("setup-quiet-codes", "the setup exits with 0x80420061 or 0x800704c7", 0, None, REMOVED,
          "test_install.py::TestOutcomeRows::test_quiet_setup_codes_end_the_run_with_0_without_a_box"),
    Fault("setup-fails", "the setup exits with 0x80004005", "0x80004005", None, REMOVED,
          "test_install.py::TestOutcomeRows::test_setup_failure_is_passed_on_without_a_box"),
    Fault("setup-crashes", "the setup crashes (access violation, exit code 0xc0000005)", "0xc0000005", None,
          REMOVED, "test_faults.py::TestChildren::test_setup_crash_is_its_own_report"),
    Fault("setup-missing", "the payload lacks the setup program", 2, 2, REMOVED,
          "test_payload_wine.py::TestMissingPrograms::test_missing_setup"),
    Fault("updater-fails", 'the updater exits with 0x80070005 ("-hidden")', "0x80070005", None, REMOVED,
          "test_install.py::TestOutcomeRows::test_updater_failure_is_passed_on_without_a_box"),
    Fault("updater-missing", "the payload lacks the updater program", 2, 2, REMOVED,
          "test_payload_wine.py::TestMissingPrograms::test_missing_updater",
          left_also='no box with "-hidden"'),
    Fault("updater-outlives", "the updater runs past its minute", 1460, None, REMOVED,
          "test_install.py::TestOutcomeRows::test_updater_outliving_a_minute_gives_1460_without_a_box",
          left_also="the still running updater program may stay"),
    # A broken payload (tests/wine/test_payload_wine.py).
    Fault("record-name-length-zero", "a payload record with a name length of 0", 13, 0xD, REMOVED,
          "test_payload_wine.py::TestBrokenPayload::test_corrupt_record"),
    Fault("record-name-past-end", "a payload record whose name runs past the end of its resource", 13, 0xD,
          REMOVED, "test_payload_wine.py::TestBrokenPayload::test_corrupt_record"),
    Fault("record-data-past-end", "a payload record whose data runs past the end of its resource", 13, 0xD,
          REMOVED, "test_payload_wine.py::TestBrokenPayload::test_corrupt_record"),
    Fault("record-name-parent", 'a record name that climbs out of the work directory ("..\\")', 13, 0xD, REMOVED,
          "test_payload_wine.py::TestBrokenPayload::test_name_leaving_the_work_directory",
          left_also="nothing written outside the work directory"),
    Fault("record-name-rooted", 'a record name that starts at the root ("\\")', 13, 0xD, REMOVED,
          "test_payload_wine.py::TestBrokenPayload::test_name_leaving_the_work_directory",
          left_also="nothing written outside the work directory"),
    Fault("record-name-drive", 'a record name with a drive ("C:")', 13, 0xD, REMOVED,
          "test_payload_wine.py::TestBrokenPayload::test_name_leaving_the_work_directory",
          left_also="nothing written outside the work directory"),
    Fault("disk-full", "the disk fills up during extraction (%TEMP% on a 2 MB file system)", 112, 0x70, REMOVED,
          "test_payload_wine.py::TestFullDisk::test_full_disk", left_also="no partial file"),
    # Hostile or odd %TEMP% folders (tests/wine/test_faults.py).
    Fault("temp-read-only", "%TEMP% is a folder nothing may be created in", 5, 5, NOTHING,
          "test_faults.py::TestTempFolder::test_read_only_temp"),
    Fault("temp-read-only-file-system", "%TEMP% is on a read-only file system", 5, 5, NOTHING,
          "test_faults.py::TestTempFolder::test_read_only_temp"),
    Fault("temp-missing", "%TEMP% names folders that do not exist yet", 0, None, REMOVED,
          "test_faults.py::TestTempFolder::test_missing_temp_is_made_with_its_parents",
          left_also="the parent folders made for it stay"),
    Fault("temp-work-directory-260", "%TEMP% so long that the work-directory path reaches 260 characters", 161,
          0xA1, NOTHING, "test_faults.py::TestLongTemp::test_work_directory_path_of_260"),
    Fault("temp-too-long", "%TEMP% longer than 258 characters (Wine's GetTempPathW refuses it)", 206, 0xCE,
          NOTHING, "test_faults.py::TestLongTemp::test_temp_path_longer_than_the_platform_gives"),
    Fault("setup-path-260", "a work directory of 223 characters, so that the setup path reaches 260 "
          "(payload names of at most 35 characters)", 161, 0xA1, REMOVED,
          "test_faults.py::TestLongTemp::test_setup_path_of_260"),
    Fault("payload-path-260", "a work directory of 223 or 250 characters with the demo payload (a file's full "
          "path reaches 260 or more)", 206, 0xCE, REMOVED,
          "test_faults.py::TestLongTemp::test_payload_paths_past_the_limit",
          left_also="the folder the stub was started from is untouched"),
    Fault("temp-non-ascii", '%TEMP% with spaces and non-ASCII characters ("Zoë 山田")', 0, None, KEPT,
          "test_faults.py::TestTempFolder::test_spaces_and_non_ascii_in_temp",
          left_also="the trampoline line carries the path intact"),
    Fault("work-directory-taken", "the work directory's name exists already (same tick count)", 183, 0xB7,
          NOTHING, "test_faults.py::TestConcurrency::test_taken_work_directory_is_left_alone",
          left_also="the existing directory is untouched"),
    Fault("two-at-once", "two stubs start at the same moment", "0 and 0, or 0 and 183", None, KEPT,
          "test_faults.py::TestConcurrency::test_two_stubs_at_once",
          left_also="separate work directories; a failed second run leaves the first's alone"),
    Fault("planted-dll", "DLLs planted next to the stub (uxtheme.dll, version.dll, shlwapi.dll, ...)", 0, None,
          KEPT, "test_faults.py::TestPlantedDll::test_planted_dlls_are_not_loaded",
          left_also="the planted DLLs are never loaded"),
    # Other users and whoever can change the downloaded file (tests/wine/test_trust.py).
    Fault("work-directory-owner-only", 'who can write into the work directory (an "-au" run)', 0, None, KEPT,
          "test_trust.py::TestWorkDirectory::test_only_its_owner_may_write_into_the_work_directory",
          left_also="only its owner, SYSTEM and Administrators may write in it: no Everyone entry, no permission "
          "bits for others"),
    Fault("tag-adds-a-switch", 'an install tag that adds a switch or breaks the quoting ("-t", "/quiet", a quote, '
          "an escaped line break)", 13, 0xD, REMOVED,
          "test_trust.py::TestTagSwitches::test_tag_that_adds_a_switch_is_refused",
          left_also="no program is started"),
    Fault("tag-outside-the-code-page", "an install tag character that the system's ANSI code page turns into a "
          "switch (U+00AD gives '-' under 932 and 936, U+00B4 gives '/' under 1253), or a tag ending with a backslash",
          13, 0xD, REMOVED, "test_trust.py::TestTagCodePages::test_tag_with_a_best_fit_switch_is_refused",
          left_also="no program is started"),
    Fault("planted-dll-without-default-directories", "DLLs planted next to the stub where SetDefaultDllDirectories "
          "is missing (Windows XP; uxtheme.dll, comctl32.dll, ole32.dll, ...)", 0, None, KEPT,
          "test_trust.py::TestPlantedDllOnOlderWindows::test_late_loaded_dlls_come_from_the_system_folder",
          left_also="the planted DLLs are never loaded"),
    Fault("stub-replaced", 'the stub\'s file replaced by another signed and stamped one while it runs ("-hidden")',
          0, None, REMOVED,
          "test_trust.py::TestReplacedStub::test_running_image_gives_the_payload_and_the_other_file_no_tag",
          left_also="the running image's payload was extracted; no tag was read from the other file"),
    Fault("record-name-device", 'a device name in the payload ("nul.gi")', 13, 0xD, REMOVED,
          "test_trust.py::TestPayloadNames::test_name_windows_treats_specially",
          left_also="nothing written for that record"),
    Fault("record-name-trailing-dot", 'a record name ending with a dot, which Windows trims ("bg.gi.")', 13, 0xD,
          REMOVED, "test_trust.py::TestPayloadNames::test_name_windows_treats_specially",
          left_also="nothing written for that record"),
    Fault("record-name-wildcard", 'a record name with a wildcard ("b?.gif")', 13, 0xD, REMOVED,
          "test_trust.py::TestPayloadNames::test_name_windows_treats_specially",
          left_also="nothing written for that record"),
]

BY_KEY = {fault.key: fault for fault in FAULTS}
assert len(BY_KEY) == len(FAULTS), "fault keys must be unique"


def render():
    """The README section, from its heading to the end of the file."""
    lines = [
        SECTION,
        "",
        "Each row is a case of the end-to-end tests under Wine (`tests/wine`; the file and the test are in the last",
        "column). The exit code is the stub's whole 32-bit exit code. The box is what a run without `-hidden` shows",
        "(the error box and the code in it), unless the row names the switch; where a child program reported the",
        "failure itself the stub shows none. `-au` suppresses the error box like `-hidden`.",
        "",
        "| What happens | Exit code | Box | Left on disk | Test |",
        "|---|---|---|---|---|",
    ]
    for fault in FAULTS:
        left = fault.left + (f"; {fault.left_also}" if fault.left_also else "")
        mark = " (†)" if fault.pending else ""
        test = fault.test.split("::")
        lines.append(f"| {fault.what}{mark} | {fault.exit_text()} | {fault.box_text()} | {left} | "
                     f"`{test[0]}` {test[-1]} |")
    for fault in FAULTS:
        if fault.pending:
            lines += ["", f"(†) Not yet: {fault.pending}. The test is an expected failure until the fix lands."]
    lines += [
        "",
        "What Wine 8 does here, found on the way: it takes %TEMP% from the registry (`HKCU\\Environment`), never from",
        "the Unix environment; its GetTempPathW fails with 206 for a %TEMP% longer than 258 characters; it creates",
        "directories longer than the 248 characters Windows allows and writes files whose full path is longer than",
        "259 characters, but its SHFileOperationW stops deleting at the first such path, and where that path is a",
        "folder's it deletes the contents of the current directory instead (the folder the stub was started from: the",
        "fault tests start it in a scratch folder). It loads its builtin copy of a system DLL even when a DLL of that",
        "name lies next to the program, so the planted-DLL test sets `WINEDLLOVERRIDES=<name>=n,b` for the DLLs that",
        "Windows would take from the program's folder. Its loader still looks next to the program for a DLL that its",
        "own DLLs load late (ole32.dll for imm32.dll), whatever the program set with SetDefaultDllDirectories; on",
        "Windows ole32.dll is a known DLL. It exports SetDefaultDllDirectories whatever Windows version it reports, so",
        "the test of a Windows without it changes the name in a copy of the stub. It keeps no security descriptor as",
        "a program gives it but maps the DACL onto the Unix permission bits (and reads those back), with no",
        "inheritance inside: the work directory's exact descriptor is proven over the simulated platform. It takes the",
        "system's ANSI code page, and the language of the boxes, from the locale of its process (`LANG`, `LC_ALL`), and",
        "only from a locale glibc knows (`scripts/setup.sh` generates ja_JP, zh_CN, el_GR and en_US for the install",
        "tag's code-page tests); its conversions with and without WC_NO_BEST_FIT_CHARS follow its code-page tables,",
        "which `code_page_walk` (tests/contract) walks unit by unit.",
        "",
    ]
    return "\n".join(lines)


def readme_section():
    """The section as README.md holds it now, or None."""
    text = README.read_text(encoding="utf-8")
    start = text.find("\n" + SECTION + "\n")
    return None if start < 0 else text[start + 1:]


if __name__ == "__main__":
    print(render(), end="")
