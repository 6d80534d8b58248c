# The Windows build (included by CMakeLists.txt): Trelvo.exe, a 32-bit GUI-subsystem executable
# that is linked statically and imports only KnownDLLs (the DLLs Windows always maps from
# System32), user32 and gdi32 delay-loaded; WinHTTP is loaded from System32 when a run sends.

# Resources: icon, application manifest, event log messages, version information from the
# project's version.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(resources ${CMAKE_CURRENT_SOURCE_DIR}/resources)
set(TRELVO_ICON ${CMAKE_CURRENT_BINARY_DIR}/Trelvo.ico)
set(TRELVO_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/Trelvo.exe.manifest)
set(TRELVO_MESSAGES ${CMAKE_CURRENT_BINARY_DIR}/messages.bin)
set(TRELVO_FILE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
configure_file(${resources}/Trelvo.exe.manifest ${TRELVO_MANIFEST} @ONLY)
configure_file(${resources}/Trelvo.rc.in ${CMAKE_CURRENT_BINARY_DIR}/Trelvo.rc @ONLY)
add_custom_command(OUTPUT ${TRELVO_ICON}
  COMMAND Python3::Interpreter ${resources}/draw_icon.py ${TRELVO_ICON}
  DEPENDS ${resources}/draw_icon.py
  COMMENT "Drawing Trelvo.ico")
add_custom_command(OUTPUT ${TRELVO_MESSAGES}
  COMMAND Python3::Interpreter ${resources}/message_table.py ${TRELVO_MESSAGES}
  DEPENDS ${resources}/message_table.py
  COMMENT "Writing the event log's message table")
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/Trelvo.rc PROPERTIES
  OBJECT_DEPENDS "${TRELVO_ICON};${TRELVO_MANIFEST};${TRELVO_MESSAGES}")

add_executable(trelvo WIN32 Trelvo-win32.cpp ${CMAKE_CURRENT_BINARY_DIR}/Trelvo.rc)
target_link_libraries(trelvo PRIVATE trelvo_app trelvo_warnings)
# user32 and gdi32 are delay-loaded: bound at their first call, after wWinMain has made System32
# the only folder searched. Under Wine, which has no KnownDLLs, loading either loads imm32 by
# name, and as static imports they would load before any code runs, so an imm32.dll planted
# beside Trelvo.exe would be taken. Each library is made from the list of the functions called
# (resources/DLL.def); each function is named to the linker as well (-u), or GNU ld drops the
# stubs that a delay-loaded call goes through.
foreach(dll user32 gdi32)
  set(def ${resources}/${dll}.def)
  set(delay_lib ${CMAKE_CURRENT_BINARY_DIR}/lib${dll}-delay.a)
  add_custom_command(OUTPUT ${delay_lib}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --output-delaylib ${delay_lib}
    DEPENDS ${def}
    COMMENT "Making the delay-load library of ${dll}.dll")
  add_custom_target(trelvo_${dll}_delay DEPENDS ${delay_lib})
  add_dependencies(trelvo trelvo_${dll}_delay)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  file(STRINGS ${def} functions REGEX "^[A-Za-z_][A-Za-z0-9_]*@[0-9]+$")
  foreach(function IN LISTS functions)
    target_link_options(trelvo PRIVATE -Wl,-u,_${function})
  endforeach()
  target_link_libraries(trelvo PRIVATE ${delay_lib})
endforeach()
# wWinMain takes the command line as UTF-16; -s drops the symbols to keep the file small. The
# header says Windows 6.0 (Vista), the oldest system whose calls the program makes.
target_link_options(trelvo PRIVATE -municode -s
  -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,0
  -Wl,--major-os-version,6 -Wl,--minor-os-version,0)
# build-windows/Trelvo.exe
set_target_properties(trelvo PROPERTIES OUTPUT_NAME Trelvo RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# cmake --build --preset windows-package: build-windows/Trelvo-VERSION-windows.zip with
# Trelvo.exe, a sample trelvo.ini, a short README and the script that schedules the outbox's
# flush, text files with Windows line ends.
set(package_dir ${CMAKE_BINARY_DIR}/package)
set(package_zip ${CMAKE_BINARY_DIR}/Trelvo-${PROJECT_VERSION}-windows.zip)
foreach(text trelvo.ini README.txt register-flush-task.ps1)
  if(text STREQUAL "trelvo.ini")
    set(source ${PROJECT_SOURCE_DIR}/examples/trelvo.ini)
  elseif(text STREQUAL "register-flush-task.ps1")
    set(source ${PROJECT_SOURCE_DIR}/packaging/windows/register-flush-task.ps1)
  else()
    set(source ${resources}/README-windows.txt)
  endif()
  file(READ ${source} content)
  file(GENERATE OUTPUT ${package_dir}/${text} CONTENT "${content}" NEWLINE_STYLE CRLF)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endforeach()
add_custom_command(OUTPUT ${package_zip}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:trelvo> ${package_dir}/Trelvo.exe
  COMMAND ${CMAKE_COMMAND} -E rm -f ${package_zip}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${package_zip} --format=zip Trelvo.exe trelvo.ini README.txt
          register-flush-task.ps1
  WORKING_DIRECTORY ${package_dir}
  DEPENDS trelvo ${package_dir}/trelvo.ini ${package_dir}/README.txt
          ${package_dir}/register-flush-task.ps1
  COMMENT "Packing Trelvo-${PROJECT_VERSION}-windows.zip")
add_custom_target(windows-package DEPENDS ${package_zip})

if(TRELVO_BUILD_TESTS)
  # The Windows layers on a real desktop and a real network stack (Wine in the test suite).
  trelvo_add_test(trelvo_windows_tests
    SOURCES forms/forms-win32_test.cpp browser/http_client-winhttp_test.cpp
    LIBS trelvo_forms trelvo_browser ws2_32)
endif()
