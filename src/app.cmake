# The sender application: entry, window, and the layers that stand in for the platform.
add_library(trelvo_app STATIC
  run_options.cpp
  setup_check.cpp
  delivery_rules.cpp
  delivery_outcome.cpp
  send_run.cpp
  CtrEnvMessage.cpp
  Trelvo.cpp
  run_log.cpp
  forms/forms.cpp
  forms/forms-headless.cpp
  browser/browser.cpp
  browser/retry.cpp
  outbox/spool_entry.cpp
  outbox/spool.cpp
)
target_include_directories(trelvo_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(trelvo_app PRIVATE TRELVO_VERSION="${PROJECT_VERSION}")
find_package(Threads REQUIRED)
target_link_libraries(trelvo_app PUBLIC trelvo_request Threads::Threads PRIVATE trelvo_warnings)

if(WIN32)
  target_sources(trelvo_app PRIVATE setup_check-win32.cpp run_log-win32.cpp
                                    outbox/spool_files-win32.cpp)
  include(${CMAKE_CURRENT_SOURCE_DIR}/windows.cmake)
else()
  # libX11 and libcurl are loaded when a run first needs them (see dynamic_library.h): only
  # their headers are used here, and the sender links neither.
  find_package(X11 REQUIRED)
  pkg_check_modules(CURL REQUIRED libcurl)
  target_sources(trelvo_app PRIVATE forms/forms-x11.cpp browser/http_client-curl.cpp
                                    setup_check-posix.cpp run_log-posix.cpp outbox/spool_files-posix.cpp)
  target_include_directories(trelvo_app SYSTEM PRIVATE ${X11_INCLUDE_DIR} ${CURL_INCLUDE_DIRS})
  target_link_libraries(trelvo_app PUBLIC ${CMAKE_DL_LIBS})

  option(TRELVO_STATIC_CXX "Link the C++ runtime into the sender (it has no C++ library to share)" OFF)
  add_executable(trelvo Trelvo-posix.cpp)
  target_link_libraries(trelvo PRIVATE trelvo_app trelvo_warnings)
  if(TRELVO_STATIC_CXX)
    target_link_options(trelvo PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  # build/trelvo, beside build/trelvo-gateway.
  set_target_properties(trelvo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

if(TRELVO_BUILD_TESTS)
  trelvo_add_test(trelvo_app_tests
    SOURCES run_options_test.cpp delivery_rules_test.cpp delivery_outcome_test.cpp send_run_test.cpp forms/forms_test.cpp
            browser/browser_test.cpp browser/retry_test.cpp CtrEnvMessage_test.cpp setup_check_test.cpp
            run_log_test.cpp outbox/spool_entry_test.cpp outbox/spool_test.cpp
    LIBS trelvo_app LABELS unit)
endif()
