# SPDX-License-Identifier: GPL-3.0-or-later
# The History window over a million archived records: open (until painted,
# until the passes are listed) and channel change; and the program that
# draws docs/history.png.
add_executable(orvalt_bench_history ${CMAKE_CURRENT_LIST_DIR}/history_bench.cpp)
target_link_libraries(orvalt_bench_history PRIVATE orvalt_ui benchmark::benchmark)
orvalt_target_defaults(orvalt_bench_history)

# Draws docs/history.png (see the note in history_shot.cpp).
add_executable(orvalt_history_shot ${CMAKE_CURRENT_LIST_DIR}/history_shot.cpp)
target_link_libraries(orvalt_history_shot PRIVATE orvalt_ui Qt6::Test)
orvalt_target_defaults(orvalt_history_shot)
