# The layers of the sources, one line each: a folder, then the folders its sources may include besides their own. A
# file belongs to the longest folder of the table that holds it (platform/win32 before platform), and so does a header
# it includes. From the bottom: pe, tagrule (the install tag's rule), platform < payload, handoff < stub < app; the
# stamping library (stamping) over pe and tagrule, beside nothing the stub links; the host tools over pe, payload,
# handoff and stamping; the nginx module (serve) over the stamping library alone. res holds the resource ids that the
# stub and the tools that check its resources share. stamping/tables generates the stamping library's code-page
# tables from the platform's own conversion, under Wine.
set(ZELVOR_LAYER_TABLE
    "pe:"
    "tagrule:"
    "platform:tagrule"
    "platform/win32:platform"
    "res:"
    "payload:platform pe tagrule"
    "handoff:platform pe tagrule"
    "stamping:pe tagrule"
    "stamping/tables:platform platform/win32 pe tagrule handoff stamping"
    "stub:platform pe tagrule payload handoff res"
    "app:platform platform/win32 pe tagrule payload handoff stub res"
    "tools:platform pe tagrule payload handoff stamping res"
    "serve:pe tagrule stamping")
