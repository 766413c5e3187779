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
