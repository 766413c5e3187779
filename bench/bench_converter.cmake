# SPDX-License-Identifier: GPL-3.0-or-later
# The converter: nconvert as a whole process on the window picture, and its
# steps in process. The test pictures come from the converter testkit, which
# the tests have already added unless they are switched off.
if(NOT TARGET orvalt_converter_testkit)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/converter/testkit ${CMAKE_CURRENT_BINARY_DIR}/converter_testkit)
endif()
add_executable(orvalt_bench_converter converter_bench.cpp)
target_link_libraries(orvalt_bench_converter PRIVATE orvalt_converter orvalt_converter_testkit benchmark::benchmark)
target_compile_definitions(orvalt_bench_converter PRIVATE ORVALT_NCONVERT_PATH="$<TARGET_FILE:nconvert>")
add_dependencies(orvalt_bench_converter nconvert)
orvalt_target_defaults(orvalt_bench_converter)
