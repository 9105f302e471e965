# The layers of the sources, one line each: a folder, then the folders its sources may include besides their own. A
# file belongs to the longest folder of the table that holds it (platform/win32 before platform), and so does a header
# it includes. From the bottom: pe, platform < payload, handoff < stub < app; the host tools over pe, payload and
# handoff; the nginx module (serve) over pe and handoff. res holds the resource ids that the stub and the tools that
# check its resources share.
set(ZELVOR_LAYER_TABLE
    "pe:"
    "platform:"
    "platform/win32:platform"
    "res:"
    "payload:platform pe"
    "handoff:platform pe"
    "stub:platform pe payload handoff res"
    "app:platform platform/win32 pe payload handoff stub res"
    "tools:platform pe payload handoff res"
    "serve:pe handoff")
