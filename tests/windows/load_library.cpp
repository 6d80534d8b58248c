// load_library.exe NAME: loads the DLL NAME the way a static import or a plain LoadLibrary
// would find it (the program's own folder first). Ends with 0 when it loaded, 1 when not. The
// control case of the planted-DLL test: it shows that the planted DLL would be found.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  return LoadLibraryW(argv[1]) != nullptr ? 0 : 1;
}
