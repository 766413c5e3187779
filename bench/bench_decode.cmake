# SPDX-License-Identifier: GPL-3.0-or-later
# Decoding core: ingest of a full input box and of a long log, one line's
# decode, and the line-break scan that the log ingest is held against.
add_executable(orvalt_bench_decode ${CMAKE_CURRENT_LIST_DIR}/decode_bench.cpp)
target_link_libraries(orvalt_bench_decode PRIVATE orvalt_decode benchmark::benchmark)
orvalt_target_defaults(orvalt_bench_decode)
