# The shared library the loader's tests load, built next to runtime_tests.
add_library(vell_testlib MODULE ${CMAKE_CURRENT_LIST_DIR}/testlib/testlib.cpp)
set_target_properties(vell_testlib PROPERTIES PREFIX "lib" SUFFIX ".so")
add_dependencies(runtime_tests vell_testlib)
target_compile_definitions(runtime_tests PRIVATE
  VELL_TESTLIB_DIR="$<TARGET_FILE_DIR:vell_testlib>/"
  VELL_TESTLIB_NAME="libvell_testlib")
