// A do-nothing program that only serves as an image with (or without) resources for the contract tests.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
