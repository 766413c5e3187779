# SPDX-License-Identifier: GPL-3.0-or-later
# Plausibility: a year of synthetic passes judged against the history before
# each (false unusual marks, planted miscopies caught), and the cost of
# UnusualMask per record, of the usual ranges of a full history and of
# judging a full input box.
add_executable(orvalt_bench_plausibility ${CMAKE_CURRENT_LIST_DIR}/plausibility_bench.cpp)
target_link_libraries(orvalt_bench_plausibility PRIVATE orvalt_decode benchmark::benchmark)
orvalt_target_defaults(orvalt_bench_plausibility)
