"""The two message boxes of the real stub under Wine: caption and text in the user's language, exactly as the string
tables hold them, the error icon of the unsupported-version box, closing with Return, the exit codes, and which
switches keep the error box away."""


import pytest

import boxreader
from boxreader import BoxReadingRunner
from stubtexts import IDS_BOX_CAPTION, IDS_INSTALL_FAILED, IDS_UNSUPPORTED_VERSION, stub_texts
from suite_names import SETUP_RECORD
from winehost import STUB, removing_new_work_directories

ENGLISH = 0x0009
SETUP_RECORD_NAME = SETUP_RECORD.encode()


def language_env(locale):
    # Wine takes the thread's user interface language, and with it the string table, from the Unix locale.
    return {"LC_ALL": locale, "LANG": locale}


def error_text(texts, language, code):
    return texts[language][IDS_INSTALL_FAILED].replace("%1!x!", format(code, "x"))


def assert_error_text(shown, expected):
    # Tolerated: Wine's FormatMessageW writes a carriage return before each line feed that the template stores
    # (FORMAT_MESSAGE_FROM_STRING, line width 0). The stub hands the template over unchanged, so "\r\n" in place
    # of each "\n" is the only difference allowed.
    assert shown in (expected, expected.replace("\n", "\r\n")), (shown, expected)


def new_work_directories(runner, before):
    return [d for d in runner.work_directories() if d not in before]


@pytest.fixture(scope="module")
def texts():
    return stub_texts()


@pytest.fixture(scope="module")
def reader():
    return boxreader.reader()


@pytest.fixture(scope="module")
def stub_without_setup(tmp_path_factory):
    """A copy of the stub whose setup record carries another name: the extraction succeeds, and the start of
    3.1.2206.4417\\ZelvorUpdaterSetup.exe finds no file."""
    data = STUB.read_bytes()
    assert data.count(SETUP_RECORD_NAME) == 1
    copy = tmp_path_factory.mktemp("no-setup") / STUB.name
    copy.write_bytes(data.replace(SETUP_RECORD_NAME, SETUP_RECORD_NAME.replace(b"Setup.exe", b"Setuq.exe")))
    return copy


@pytest.fixture
def boxes(wine, reader, tmp_path):
    yield from removing_new_work_directories(BoxReadingRunner(wine, reader, tmp_path))


@pytest.fixture
def needs_display(wine):
    if not wine.display:
        pytest.skip("no X display (Xvfb) to show the boxes on")


@pytest.mark.usefixtures("needs_display")
class TestErrorBoxLanguages:
    @pytest.mark.parametrize("locale,language", [
        ("en_US.UTF-8", 0x0009),  # no table for en-US: the neutral English one
        ("en_GB.UTF-8", 0x0809),
        ("de_DE.UTF-8", 0x0007),
        ("fr_FR.UTF-8", 0x000C),
        ("da_DK.UTF-8", 0x0006),
        ("ja_JP.UTF-8", 0x0011),
        ("ru_RU.UTF-8", 0x0019),
        ("zh_CN.UTF-8", 0x0804),  # stored under language and region, with no neutral Chinese table
    ])
    def test_unrecognised_token_shows_the_error_box_with_0x57_in_the_users_language(self, boxes, texts, locale,
                                                                                      language):
        result = boxes.run("-bogus", env=language_env(locale), screenshot_name=f"error-box-{locale}")
        assert result.exit_code == 87
        [box] = result.open_boxes
        assert box.caption == texts[language][IDS_BOX_CAPTION]
        assert_error_text(box.text, error_text(texts, language, 87))
        assert "0x57" in box.text
        assert len(box.buttons) == 1
        assert box.icon is None and not box.shows_an_icon
        assert box.screenshot is not None and box.screenshot.exists()
        assert result.runs() == []


class TestWhenTheErrorBoxShows:
    LONG_TAG = "-tag=" + "x" * 2100  # the setup line does not compose: 13

    @pytest.mark.parametrize("without_setup,args,exit_code,box_code", [
        pytest.param(False, ("-bogus", "-hidden"), 87, 0x57, id="bad-token-then-hidden"),  # "-hidden" is not read
        pytest.param(True, (), 2, 0x2, id="missing-setup"),
        pytest.param(True, ("-hidden",), 2, None, id="missing-setup-hidden"),
        pytest.param(True, ("-au",), 2, None, id="missing-setup-au"),
        pytest.param(False, (LONG_TAG,), 13, 0xD, id="long-tag"),
        pytest.param(False, (LONG_TAG, "-hidden"), 13, None, id="long-tag-hidden"),
    ])
    def test_failures_show_the_box_unless_hidden_or_au(self, request, wine, boxes, texts, stub_without_setup,
                                                         without_setup, args, exit_code, box_code):
        if box_code is not None and not wine.display:
            pytest.skip("no X display (Xvfb) to show the box on")
        before = boxes.work_directories()
        result = boxes.run(*args, stub=stub_without_setup if without_setup else None, env=language_env("en_US.UTF-8"),
                           screenshot_name=f"error-box-{request.node.callspec.id}")
        assert result.exit_code == exit_code
        assert result.runs() == []
        assert new_work_directories(boxes, before) == []
        if box_code is None:
            assert result.boxes == []
            assert "MSGBOX_OnInit" not in result.stderr
        else:
            [box] = result.open_boxes
            assert box.caption == texts[ENGLISH][IDS_BOX_CAPTION]
            assert_error_text(box.text, error_text(texts, ENGLISH, box_code))


@pytest.mark.usefixtures("needs_display")
class TestUnsupportedVersionBox:
    @pytest.mark.parametrize("version,args,locale,language", [
        pytest.param("win10", (), "de_DE.UTF-8", 0x0007, id="win10-de"),
        pytest.param("win8", ("-hidden", "-au"), "ja_JP.UTF-8", 0x0011, id="win8-ja-hidden-au"),
        pytest.param("win2003", ("-bogus",), "ru_RU.UTF-8", 0x0019, id="win2003-ru-bad-token"),
        pytest.param("win10", ("-hidden", "-bogus"), "fr_FR.UTF-8", 0x000C, id="win10-fr-hidden-bad-token"),
    ])
    def test_shows_the_stored_text_with_the_error_icon_in_the_users_language(self, wine, boxes, texts, version, args,
                                                                              locale, language):
        before = boxes.work_directories()
        wine.set_version(STUB.name, version)
        try:
            result = boxes.run(*args, env=language_env(locale), screenshot_name=f"unsupported-{version}-{locale}")
        finally:
            wine.set_version(STUB.name, None)
        assert result.exit_code == 1
        [box] = result.open_boxes
        assert box.caption == texts[language][IDS_BOX_CAPTION]
        assert box.text == texts[language][IDS_UNSUPPORTED_VERSION]  # never formatted: exactly as stored
        assert box.icon == "error"  # MB_ICONERROR
        assert box.shows_an_icon
        assert len(box.buttons) == 1
        assert box.screenshot is not None and box.screenshot.exists()
        assert result.runs() == []
        assert new_work_directories(boxes, before) == []
