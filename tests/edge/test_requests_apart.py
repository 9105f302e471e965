"""Requests that share the worker never share their bytes: many downloads at once, each with its own tag, get each its
own tag stamped into the build the origin has (at a fresh worker, while the origin is slow to give the stub's head,
and just after the origin changed the stub); a new build put in place under the same validators is seen by its
content; and an origin that sends more than it was asked for fails the response instead of filling it."""

import concurrent.futures
import http.client
import os
import shutil
import socket
import threading
import time

import pytest

from downloadchecks import verify
from edgehost import STUB_PATH, Edge, serving, uncaught
from faultyorigin import FaultyOrigin
from nginxhost import DEMO_STUB, packed_stub, readable_folder, sign, stamped_by_tool
from replacing import SIZE, start_slow_download

REQUESTS = 150


def request_plan(count):
    """(tag, range) for each request: mostly whole tagged downloads with tags of many lengths, and among them ranges of
    the stamped end, untagged downloads and refused tags."""
    plan = []
    for i in range(count):
        kind = i % 10
        if kind == 0:
            plan.append((None, None))
        elif kind == 1:
            plan.append((f'user={i}"/quiet', None))
        elif kind in (2, 3):
            plan.append((f"user={i:05d}&r=" + "y" * (i % 13), f"bytes=-{300 + i}"))
        else:
            plan.append((f"user={i:05d}&ref=" + "x" * (i % 17), None))
    return plan


def fire_at_once(port, plan):
    """Sends every request of `plan` at the same moment, each on a connection of its own; (status, body) per request,
    body None where the response broke off."""
    barrier = threading.Barrier(len(plan))

    def one(entry):
        tag, byte_range = entry
        target = "/ZelvorInstaller.exe" + ("" if tag is None else "?tag=" + tag.replace('"', "%22").replace("&", "%26"))
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        try:
            barrier.wait(timeout=60)
            connection.request("GET", target, headers={} if byte_range is None else {"Range": byte_range})
            response = connection.getresponse()
            try:
                return response.status, response.read()
            except http.client.IncompleteRead:
                return response.status, None
        finally:
            connection.close()

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(plan)) as pool:
        return list(pool.map(one, plan))


def wrong_answers(answers, plan, stub, folder):
    """The requests whose answer is not the one for their own tag and `stub` as zelvor-stamp stamps it."""
    wrong = []
    for index, ((status, body), (tag, byte_range)) in enumerate(zip(answers, plan)):
        if tag is not None and '"' in tag:
            right = status == 400
        elif body is None:
            right = False
        else:
            whole = stub.read_bytes() if tag is None else stamped_by_tool(stub, tag.encode(), folder)
            want = whole if byte_range is None else whole[-int(byte_range.split("-")[1]):]
            right = status == (200 if byte_range is None else 206) and body == want
        if not right:
            wrong.append((index, tag, status, None if body is None else len(body)))
    return wrong


def slow_head(text):
    # The origin gives the stub's first 64 KiB at 16 KB/s: every request waits for the version's read, together.
    return text.replace("root ", 'if ($http_range = "bytes=0-65535") { set $limit_rate 16k; }\n        root ', 1)


@pytest.mark.parametrize("situation", ["fresh-worker", "slow-origin", "origin-just-changed"])
def test_each_of_many_requests_at_once_gets_its_own_tag(signed, certificate, workerd, folder, tmp_path, situation):
    plan = request_plan(REQUESTS)
    other = sign(DEMO_STUB, tmp_path / "other.exe", *certificate, description="Zelvor Updater, another build")
    with serving(signed, workerd, origin_edit=slow_head if situation == "slow-origin" else None) as (origin, edge):
        if situation == "origin-just-changed":
            assert fire_at_once(edge.port, [("first", None)])[0][0] == 200
            staging = origin.stub.with_name("staging.exe")
            shutil.copyfile(other, staging)
            os.replace(staging, origin.stub)
        answers = fire_at_once(edge.port, plan)
        stub = origin.stub
        assert wrong_answers(answers, plan, stub, folder) == []


@pytest.fixture(scope="module")
def same_size_builds(certificate):
    """(folder, old, new): two signed builds of one size, with one modification time, as `cp -p` or a build that takes
    its times from the commit leaves them."""
    folder = readable_folder("zelvor-same-size-")
    old = sign(packed_stub(folder / "old-unsigned.exe", SIZE, "same-size-old"), folder / "old.exe", *certificate)
    new = sign(packed_stub(folder / "new-unsigned.exe", SIZE, "same-size-new"), folder / "new.exe", *certificate)
    assert old.stat().st_size == new.stat().st_size
    assert old.read_bytes() != new.read_bytes()
    published = time.time() - 3600
    for path in (old, new):
        os.utime(path, (published, published))
    yield folder, old, new
    shutil.rmtree(folder, ignore_errors=True)


def test_a_new_build_under_the_same_validators_is_seen_by_its_content(same_size_builds, certificate, workerd,
                                                                     tmp_path):
    folder, old, new = same_size_builds
    with serving(old, workerd) as (origin, edge):
        os.utime(origin.stub, (old.stat().st_mtime, old.stat().st_mtime))
        validators = origin_validators(origin)
        slow_body = tmp_path / "slow.exe"
        slow = start_slow_download(edge.url(tag="brand=old"), slow_body)
        staging = origin.stub.with_name("staging.exe")
        shutil.copy2(new, staging)
        os.replace(staging, origin.stub)
        assert origin_validators(origin) == validators
        assert slow.wait(timeout=120) != 0, "the download under way ended as if whole"
        old_stamped = stamped_by_tool(old, b"brand=old", folder)
        body = slow_body.read_bytes()
        assert len(body) < len(old_stamped) and old_stamped.startswith(body)
        assert "another build under the same validators" in edge.log()
        # The cut is one line of the log, from workerd, with the worker's reason.
        assert edge.log().count("cut off") == 1, edge.log()
        for tag in ("brand=next1", "brand=next2", "brand=next3"):
            saved = tmp_path / "ZelvorInstaller.exe"
            status, body = fire_at_once(edge.port, [(tag, None)])[0]
            assert status == 200 and body == stamped_by_tool(new, tag.encode(), folder)
            saved.write_bytes(body)
            verify(saved, certificate[1])


def origin_validators(origin):
    connection = http.client.HTTPConnection("127.0.0.1", origin.port, timeout=30)
    try:
        connection.request("HEAD", STUB_PATH)
        response = connection.getresponse()
        response.read()
        return response.getheader("ETag"), response.getheader("Last-Modified")
    finally:
        connection.close()


@pytest.mark.parametrize("fault", FaultyOrigin.FAULTS)
@pytest.mark.parametrize("tag", [None, "brand=ZLVR"], ids=["untagged", "tagged"])
def test_an_origin_that_sends_too_much_fails_the_response(signed, workerd, fault, tag):
    origin = FaultyOrigin(signed, fault).start()
    edge = Edge(origin, workerd).start()
    try:
        status, body = fire_at_once(edge.port, [(tag, None)])[0]
        # Refused before the first byte, or cut off: never a whole body.
        assert status >= 500 or body is None, (status, None if body is None else len(body))
        assert uncaught(edge.log()) == [], edge.log()
    finally:
        edge.remove()
        origin.stop()


def test_two_host_headers_are_the_clients_fault(edge):
    with socket.create_connection(("127.0.0.1", edge.port), timeout=30) as client:
        client.sendall(b"GET /ZelvorInstaller.exe?tag=x HTTP/1.1\r\nHost: a.example\r\nHost: b.example\r\n"
                       b"Connection: close\r\n\r\n")
        reply = b""
        while chunk := client.recv(65536):
            reply += chunk
    assert reply.startswith(b"HTTP/1.1 400"), reply[:200]
