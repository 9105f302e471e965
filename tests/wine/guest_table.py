"""The cases that run on the PE32 stub in the 32-bit guest in every run of the test command where this machine cannot
execute 32-bit code (the whole suite does not fit the time there; the rest runs on the x86-64 twin). Chosen to cover
every outcome of the run sequence: each exit code of the README's table, both boxes as the box reader sees them, the
version gate both ways, the install tag plain and {ESC}-escaped and a refused one, extraction byte for byte, the hand-
off, and the work directory's permissions. An id here that names no test of a collected module fails the
collection (conftest.py), so that a renamed test cannot drop out of the table unseen."""

CASES = [
    # Exit codes, one case each: 87, 1 (unsupported version, with its box), 0 (a quiet setup code), the setup's and
    # the updater's own failures, a crashed setup, 2 (a missing program, with the error box), 1460 (the updater's
    # minute), 13 (a corrupt record), 112 (a full disk), 5 (a read-only %TEMP%), 161, 206, 183.
    "test_install.py::TestGateAndCommandLine::test_unrecognised_token_after_hidden_exits_87_without_a_box",
    "test_install.py::TestGateAndCommandLine::test_unsupported_versions_get_the_unsupported_box_and_no_install[args0-win10]",
    "test_install.py::TestOutcomeRows::test_quiet_setup_codes_end_the_run_with_0_without_a_box[2151809121]",
    "test_install.py::TestOutcomeRows::test_setup_failure_is_passed_on_without_a_box",
    "test_install.py::TestOutcomeRows::test_updater_failure_is_passed_on_without_a_box",
    "test_install.py::TestOutcomeRows::test_updater_outliving_a_minute_gives_1460_without_a_box",
    "test_faults.py::TestChildren::test_setup_crash_is_its_own_report",
    "test_payload_wine.py::TestMissingPrograms::test_missing_setup",
    "test_payload_wine.py::TestBrokenPayload::test_corrupt_record[record-name-length-zero]",
    "test_payload_wine.py::TestFullDisk::test_full_disk",
    "test_faults.py::TestTempFolder::test_read_only_temp[temp-read-only]",
    "test_faults.py::TestLongTemp::test_work_directory_path_of_260",
    "test_faults.py::TestLongTemp::test_temp_path_longer_than_the_platform_gives",
    "test_faults.py::TestConcurrency::test_taken_work_directory_is_left_alone",
    # The version gate letting a supported version through; the whole payload extracted; the hand-off.
    "test_install.py::TestGateAndCommandLine::test_supported_versions_pass_the_gate[winxp]",
    "test_install.py::TestInstall::test_au_run_extracts_every_file_byte_identical_and_keeps_the_directory",
    "test_install.py::TestInstall::test_hand_off_gives_the_updater_the_work_directory_in_quotes",
    # Both boxes, read while open.
    "test_boxes.py::TestWhenTheErrorBoxShows::test_failures_show_the_box_unless_hidden_or_au[missing-setup]",
    "test_boxes.py::TestUnsupportedVersionBox::test_shows_the_stored_text_with_the_error_icon_in_the_users_language[win10-de]",
    # The install tag read from the stub's own certificate table: plain, {ESC}-escaped, and refused.
    "test_install_tag.py::TestStampedTag::test_setup_line[plain]",
    "test_install_tag.py::TestStampedTag::test_setup_line[escaped]",
    "test_trust.py::TestTagSwitches::test_tag_that_adds_a_switch_is_refused[escaped-switch]",
    # The work directory's permissions.
    "test_trust.py::TestWorkDirectory::test_only_its_owner_may_write_into_the_work_directory",
]


def case_id(item):
    """The table's id of a collected pytest item: its node id from the module's file name on."""
    return item.nodeid.rsplit("/", 1)[-1]
