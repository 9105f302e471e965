"""A stub downloaded from nginx with a tag in the URL, stamped on the way by the tag module, installs under Wine and
its setup receives the tag."""

import pathlib
import shutil
import sys

import pytest

from test_install_tag import QUIET_SETUP_EXIT
from winehost import STUB

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "serve"))

from clients import curl  # noqa: E402
from nginxhost import MODULE, Nginx, make_certificate, readable_folder, sign  # noqa: E402


@pytest.fixture(scope="module")
def server():
    assert MODULE.exists(), f"no nginx module at {MODULE}: build the host preset (cmake --build --preset host)"
    folder = readable_folder("zelvor-wine-download-")
    signed = sign(STUB, folder / "ZelvorInstaller.exe", *make_certificate(folder))
    nginx = Nginx(signed).start()
    yield nginx
    nginx.remove()
    assert nginx.crashes() == [], nginx.output()
    shutil.rmtree(folder, ignore_errors=True)


@pytest.mark.parametrize("tag,line", [
    pytest.param("brand=ZLVR&lang=en", "-install -extra brand=ZLVR&lang=en", id="plain"),
    pytest.param("{ESC}brand%3DZLVR%20lang%3Dde", "-install -extra brand=ZLVR lang=de", id="escaped"),
    pytest.param("", "-install", id="no-tag"),
])
def test_downloaded_stub_hands_the_tag_to_its_setup(stub, server, tmp_path, tag, line):
    response = curl(server.url(tag=tag), tmp_path)
    assert response.status == 200
    downloaded = tmp_path / "download" / "ZelvorInstaller.exe"
    downloaded.parent.mkdir()
    downloaded.write_bytes(response.body)
    stub.stub = downloaded
    result = stub.run(setup_exit=QUIET_SETUP_EXIT)
    assert result.exit_code == 0, result.stderr[-2000:]
    [setup] = result.runs("setup")
    assert setup["arguments"] == line
