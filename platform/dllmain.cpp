// The library entry routine of the Windows build: the module has nothing to
// set up or tear down per process or thread, so every notification succeeds.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
