// Resource ids of the stub, shared by the resource scripts and the C++ code (plain defines: the resource compiler
// reads this file too).
#pragma once

// Caption of both message boxes.
#define IDS_BOX_CAPTION 7330
// Text of the error box; holds one insert, %1!x!, the result code.
#define IDS_INSTALL_FAILED 7331
// Text of the unsupported-version box.
#define IDS_UNSUPPORTED_VERSION 16635

// The one icon group, the file's icon in the shell.
#define IDI_INSTALLER 25491
