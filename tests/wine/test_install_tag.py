"""The install tag end to end: the built stub signed with a throwaway certificate, stamped by zelvor-stamp, run under
Wine; what its setup (and, after a hand-off, its updater) receives after "-extra"."""

import struct
import subprocess

import pytest

from winehost import HOST_TOOLS, STUB

STAMP = HOST_TOOLS / "zelvor-stamp"
QUIET_SETUP_EXIT = 0x80420061  # the run ends after the setup with 0 and removes the work directory
TAG_TEXT_LIMIT = 1786  # the most characters zelvor-stamp lets through: the updater's line must still fit


def stamp(source, output, text, code_page=None):
    """Stamps `text` into a copy of `source` at `output`, in the bytes of `code_page` where one is given."""
    output.parent.mkdir(parents=True, exist_ok=True)
    options = ["--code-page", str(code_page)] if code_page else []
    subprocess.run([str(STAMP), "stamp", str(source), str(output), "--text", text] + options, check=True,
                   capture_output=True)
    return output


def tampered(signed, output, data):
    """`signed` with the tag `data` (bytes, or a str taken as Latin-1) as whoever can change the file would write it,
    without the stamping tool (which refuses such texts): a one-byte tag stamped, then replaced by the bytes. The
    size fields and the checksum are left as they were: the stub reads neither."""
    if isinstance(data, str):
        data = data.encode("latin-1")
    stamped = stamp(signed, output, "q")
    image = bytearray(stamped.read_bytes())
    tag = b"Zact\x00\x01q"
    assert image.count(tag) == 1
    at = image.find(tag)
    image[at:] = b"Zact" + struct.pack(">H", len(data)) + data
    image += bytes(-len(image) % 8)
    stamped.write_bytes(bytes(image))
    return stamped


def verify(path, certificate):
    """osslsigncode's report on `path`; fails unless the signature and the PE checksum hold."""
    report = subprocess.run(["osslsigncode", "verify", "-CAfile", str(certificate), "-in", str(path)],
                            capture_output=True, text=True)
    output = report.stdout + report.stderr
    assert report.returncode == 0, output
    assert "Signature verification: ok" in output, output
    assert "invalid PE checksum" not in output, output
    return output


def setup_arguments(stub, path, *args, env=None):
    stub.stub = path
    result = stub.run(*args, setup_exit=QUIET_SETUP_EXIT, env=env)
    assert result.exit_code == 0, result.stderr[-2000:]
    [setup] = result.runs("setup")
    return setup["arguments"]


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """(key, certificate) of a self-signed code-signing certificate made for this module."""
    directory = tmp_path_factory.mktemp("signer")
    key, cert = directory / "key.pem", directory / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                    str(cert), "-days", "2", "-subj", "/CN=Zelvor test signer"], check=True, capture_output=True)
    return key, cert


@pytest.fixture(scope="module")
def signed_stub(certificate, tmp_path_factory):
    key, cert = certificate
    signed = tmp_path_factory.mktemp("signed") / STUB.name
    subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-in", str(STUB), "-out",
                    str(signed)], check=True, capture_output=True)
    return signed


class TestStampedTag:
    @pytest.mark.parametrize("tag,args,line", [
        pytest.param("brand=ZLVR&lang=en", (), "-install -extra brand=ZLVR&lang=en", id="plain"),
        pytest.param("{ESC}a%20b%26c", (), "-install -extra a b&c", id="escaped"),
        pytest.param("{ESC}", (), "-install", id="escape-marker-only"),
        pytest.param("brand=ZLVR", ("-hidden",), "-install -hidden -extra brand=ZLVR", id="with-hidden"),
        pytest.param("from-the-tag", ("-tag=from-the-line",), "-install -extra from-the-line", id="command-line-wins"),
        pytest.param("from-the-tag", ("-tag=",), "-install -extra from-the-tag", id="empty-command-line-value"),
        pytest.param("from-the-tag", ("-au",), "-install -silent  ", id="au-ignores-it"),
        pytest.param("", (), "-install", id="empty-tag"),
    ])
    def test_setup_line(self, stub, signed_stub, tmp_path, tag, args, line):
        stamped = stamp(signed_stub, tmp_path / STUB.name, tag)
        assert setup_arguments(stub, stamped, *args) == line

    def test_longest_setup_line_that_fits(self, stub, signed_stub, tmp_path):
        # Longer than a stamper lets through (the updater's line would not fit); the setup's line still does.
        stamped = tampered(signed_stub, tmp_path / STUB.name, "y" * 2066)
        assert setup_arguments(stub, stamped) == "-install -extra " + "y" * 2066

    def test_text_is_read_in_the_ansi_code_page(self, stub, signed_stub, tmp_path):
        stamped = stamp(signed_stub, tmp_path / STUB.name, "caf\u00e9 \u20ac", code_page=1252)
        assert b"Zact\x00\x06caf\xe9 \x80" in stamped.read_bytes()
        # An en-US user: code page 1252, where 0xE9 is U+00E9 and 0x80 is the euro sign U+20AC.
        env = {"LC_ALL": "en_US.UTF-8", "LANG": "en_US.UTF-8"}
        assert setup_arguments(stub, stamped, env=env) == "-install -extra caf\u00e9 \u20ac"

    def test_tag_reaches_the_updater_from_a_folder_with_spaces(self, stub, signed_stub, tmp_path):
        stub.stub = stamp(signed_stub, tmp_path / "Zelvor download" / STUB.name, "{ESC}brand%3DZLVR")
        result = stub.run(setup_exit=0, updater_exit=0)
        assert result.exit_code == 0
        [setup] = result.runs("setup")
        [updater] = result.runs("updater")
        assert setup["arguments"] == "-install -extra brand=ZLVR"
        assert updater["arguments"] == f'-trampoline -t "{setup["workingDirectory"]}" -extra brand=ZLVR'

    def test_restamping_replaces_the_tag(self, stub, signed_stub, certificate, tmp_path):
        first = stamp(signed_stub, tmp_path / "first" / STUB.name, "first-tag-longer-than-the-second")
        second = stamp(first, tmp_path / "second" / STUB.name, "second")
        assert b"first-tag" not in second.read_bytes()
        verify(second, certificate[1])
        assert setup_arguments(stub, second) == "-install -extra second"


class TestWithoutTag:
    @pytest.mark.parametrize("kind", ["unsigned", "signed"])
    def test_setup_gets_no_extra(self, stub, signed_stub, kind):
        assert setup_arguments(stub, STUB if kind == "unsigned" else signed_stub) == "-install"


def test_signature_still_verifies_after_stamping(signed_stub, certificate, tmp_path):
    verify(signed_stub, certificate[1])
    for text in ("brand=ZLVR", "", "z" * TAG_TEXT_LIMIT):
        stamped = stamp(signed_stub, tmp_path / f"{len(text)}" / STUB.name, text)
        verify(stamped, certificate[1])
