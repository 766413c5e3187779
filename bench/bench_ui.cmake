# SPDX-License-Identifier: GPL-3.0-or-later
# The window: keystroke and paste until repainted, start-up and peak memory
# (through the probe, a process of its own each), and the chart axis choice.
add_executable(orvalt_ui_probe ${CMAKE_CURRENT_LIST_DIR}/ui_probe.cpp ${CMAKE_CURRENT_LIST_DIR}/ui_bench_text.h)
target_link_libraries(orvalt_ui_probe PRIVATE orvalt_ui)
orvalt_target_defaults(orvalt_ui_probe)

add_executable(orvalt_bench_ui ${CMAKE_CURRENT_LIST_DIR}/ui_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/ui_bench_text.h)
target_link_libraries(orvalt_bench_ui PRIVATE orvalt_ui Qt6::Test benchmark::benchmark)
orvalt_target_defaults(orvalt_bench_ui)
add_dependencies(orvalt_bench_ui orvalt_ui_probe)

# The Signal window: a repaint of a 45-minute picture, whole and zoomed, and
# its PNG; and the program shown for docs/signal.png (see signal_shot.cpp).
if(NOT TARGET orvalt_waterfall_testkit)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/session/testkit ${CMAKE_CURRENT_BINARY_DIR}/waterfall_testkit)
endif()
add_executable(orvalt_bench_signal ${CMAKE_CURRENT_LIST_DIR}/signal_bench.cpp)
target_link_libraries(orvalt_bench_signal PRIVATE orvalt_ui orvalt_waterfall_testkit Qt6::Test benchmark::benchmark)
orvalt_target_defaults(orvalt_bench_signal)

add_executable(orvalt_signal_shot ${CMAKE_CURRENT_LIST_DIR}/signal_shot.cpp)
target_link_libraries(orvalt_signal_shot PRIVATE orvalt_ui orvalt_waterfall_testkit)
orvalt_target_defaults(orvalt_signal_shot)
