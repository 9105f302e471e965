// A program linked like the stub, with the one piece of start-up code its build defines (a global constructor or
// a TLS callback): the start-up check must refuse it.
#include <windows.h>

namespace {
DWORD Compute() { return ::GetTickCount() | 1; }
} // namespace

#ifdef STARTUP_PROBE_CONSTRUCTOR
const DWORD startValue = Compute(); // needs a constructor: nothing runs it without the C runtime's start-up
#else
const DWORD startValue = 0;
#endif

#ifdef STARTUP_PROBE_TLS_CALLBACK
namespace {
void NTAPI Callback(PVOID, DWORD, PVOID) { (void)Compute(); }
} // namespace
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK probeCallback = Callback;
#endif

extern "C" [[noreturn]] void WINAPI ProbeEntry() { ::ExitProcess(startValue); }
