# cmake -DSOURCE=DIR -DCLANG_FORMAT=PROGRAM -DGIT=PROGRAM -P check_format.cmake
# The lint test: every C++ file git tracks under SOURCE is formatted as .clang-format says;
# fails naming each file that is not, with the command that formats it.
cmake_minimum_required(VERSION 3.25)  # a script's policies, as the project's
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format was not found: scripts/bootstrap installs it")
endif()
if(NOT GIT)
  message(FATAL_ERROR "git was not found: the lint test checks the files git tracks")
endif()
execute_process(COMMAND ${GIT} ls-files -- *.cpp *.h
                WORKING_DIRECTORY ${SOURCE} OUTPUT_VARIABLE tracked RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "git ls-files failed in ${SOURCE}: the lint test needs a git checkout")
endif()
string(REPLACE "\n" ";" files "${tracked}")
list(FILTER files EXCLUDE REGEX "^$")
if(NOT files)
  message(FATAL_ERROR "git ls-files found no C++ file in ${SOURCE}")
endif()
# One run for all files; only when it fails, one per file to name them.
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
                WORKING_DIRECTORY ${SOURCE} OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status)
if(status EQUAL 0)
  return()
endif()
set(misformatted)
foreach(file IN LISTS files)
  execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${file}
                  WORKING_DIRECTORY ${SOURCE} OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(APPEND misformatted ${file})
  endif()
endforeach()
if(misformatted)
  list(JOIN misformatted " " names)
  message(FATAL_ERROR "not formatted as .clang-format says: ${names}\n"
                      "run: clang-format -i ${names}")
endif()
