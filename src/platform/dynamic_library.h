// Loading a shared library when a run first needs it rather than with the executable: libX11
// and libcurl bring dozens of libraries whose loading is most of a start-up, and many
// runs need none of them. POSIX only.
#pragma once

#include <dlfcn.h>

#include <string>

namespace trelvo {

/// Opens the library `soname` (it stays loaded); null with `error` saying why when it cannot.
inline void* OpenSharedLibrary(const char* soname, std::string& error) {
  // Lazy binding: resolving every symbol of the library's whole tree at once costs more than
  // the few functions a run calls.
  void* library = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : std::string(soname) + " could not be loaded";
  }
  return library;
}

/// Points `function` at the library's symbol `name`; false when the library lacks it.
template <typename TFunction>
bool BindSymbol(void* library, const char* name, TFunction& function) {
  function = reinterpret_cast<TFunction>(dlsym(library, name));
  return function != nullptr;
}

}  // namespace trelvo
