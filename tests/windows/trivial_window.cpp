// trivial_window.exe: makes one top-level window, shows it, and ends through its own message
// loop, as Trelvo.exe's window does, with nothing else: no settings, no network. What any window
// program built with the same toolchain costs to start and end (bench/wine-send).
#include "trivial_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  return RunTrivialWindow(instance, [] { return true; });
}
