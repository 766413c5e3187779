# SPDX-License-Identifier: GPL-3.0-or-later
# Record archive: a 100,000-record add, the chart envelope and a full read of
# a million archived records, and the upgrade of a million-record file of the
# first schema.
add_executable(orvalt_bench_archive ${CMAKE_CURRENT_LIST_DIR}/archive_bench.cpp)
find_package(SQLite3 REQUIRED)
target_link_libraries(orvalt_bench_archive PRIVATE orvalt_archive SQLite::SQLite3 benchmark::benchmark)
orvalt_target_defaults(orvalt_bench_archive)
