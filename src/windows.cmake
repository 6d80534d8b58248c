# The Windows build (included by app.cmake): Trelvo.exe, a 32-bit GUI-subsystem executable that
# is linked statically and imports only DLLs that ship with Windows.
target_sources(trelvo_app PRIVATE forms/forms-win32.cpp browser/http_client-winhttp.cpp)
target_link_libraries(trelvo_app PUBLIC winhttp)

add_executable(trelvo WIN32 Trelvo-win32.cpp)
target_link_libraries(trelvo PRIVATE trelvo_app trelvo_warnings)
# wWinMain takes the command line as UTF-16; -s drops the symbols to keep the file small.
target_link_options(trelvo PRIVATE -municode -s)
# build-windows/Trelvo.exe
set_target_properties(trelvo PROPERTIES OUTPUT_NAME Trelvo RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(TRELVO_BUILD_TESTS)
  # The Windows layers on a real desktop and a real network stack (Wine in the test suite).
  trelvo_add_test(trelvo_windows_tests
    SOURCES forms/forms-win32_test.cpp browser/http_client-winhttp_test.cpp
    LIBS trelvo_app ws2_32)
endif()
