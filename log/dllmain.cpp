// The DLL's load and unload entry: every notification succeeds and nothing of
// the library's own runs, so loading never logs and unloading never touches an
// open multipage file.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
