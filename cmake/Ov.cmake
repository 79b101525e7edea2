# ov_library(NAME target DEPS ...): a static library of every .cpp in the calling folder
# (sub-folders included), with the project's src/ folder on the include path.
function(ov_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # A package whose first source file is still to come still links.
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# ov_test(NAME name SOURCES ... LIBS ...): one GoogleTest executable registered with CTest.
# Tests run with the build folder as working directory; DEVMONGO_BIN tells the shared
# test fixture where the development MongoDB server is, in case none was started for it.
function(ov_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} ov_testcommon GTest::gtest_main GTest::gmock)
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  # libmongoc keeps its counters in a shared-memory file named by the process id; files left by
  # processes that a test killed make a later process of the same id print a warning on
  # standard error, which tests of the program's output would then read.
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "MONGOC_DISABLE_SHM=1")
endfunction()
