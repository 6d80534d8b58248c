# The sender application: entry, window, and the layers that stand in for the platform.
add_library(trelvo_app STATIC
  run_options.cpp
  delivery_outcome.cpp
  CtrEnvMessage.cpp
  Trelvo.cpp
  forms/forms.cpp
  forms/forms-headless.cpp
  browser/browser.cpp
  browser/retry.cpp
)
target_include_directories(trelvo_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(trelvo_app PRIVATE TRELVO_VERSION="${PROJECT_VERSION}")
find_package(Threads REQUIRED)
target_link_libraries(trelvo_app PUBLIC trelvo_request Threads::Threads PRIVATE trelvo_warnings)

if(WIN32)
  target_sources(trelvo_app PRIVATE outbox/outbox-unavailable.cpp)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/windows.cmake)
    include(${CMAKE_CURRENT_SOURCE_DIR}/windows.cmake)
  endif()
else()
  find_package(X11 REQUIRED)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
  target_sources(trelvo_app PRIVATE forms/forms-x11.cpp browser/http_client-curl.cpp outbox/outbox.cpp)
  target_link_libraries(trelvo_app PUBLIC X11::X11 PkgConfig::CURL PkgConfig::SQLITE)

  add_executable(trelvo Trelvo-posix.cpp)
  target_link_libraries(trelvo PRIVATE trelvo_app trelvo_warnings)
  # build/trelvo, beside build/trelvo-gateway.
  set_target_properties(trelvo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

if(TRELVO_BUILD_TESTS)
  trelvo_add_test(trelvo_app_tests
    SOURCES run_options_test.cpp delivery_outcome_test.cpp forms/forms_test.cpp
            browser/browser_test.cpp browser/retry_test.cpp CtrEnvMessage_test.cpp
            $<$<NOT:$<BOOL:${WIN32}>>:outbox/outbox_test.cpp>
    LIBS trelvo_app LABELS unit)
endif()
