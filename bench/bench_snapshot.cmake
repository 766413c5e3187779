# SPDX-License-Identifier: GPL-3.0-or-later
# The snapshot up to the written bitmap, on the real window.
add_executable(orvalt_bench_snapshot ${CMAKE_CURRENT_LIST_DIR}/snapshot_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/ui_bench_text.h)
target_link_libraries(orvalt_bench_snapshot PRIVATE orvalt_ui orvalt_snapshot benchmark::benchmark)
orvalt_target_defaults(orvalt_bench_snapshot)
