# SPDX-License-Identifier: GPL-3.0-or-later
# Combining copies of one pass from one to three stations at -12 dB: the
# error rate of the combined frames against the best single station's.
add_executable(orvalt_bench_combine ${CMAKE_CURRENT_LIST_DIR}/combine_bench.cpp)
target_include_directories(orvalt_bench_combine PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(orvalt_bench_combine PRIVATE orvalt_session orvalt_audio_synth benchmark::benchmark)
orvalt_target_defaults(orvalt_bench_combine)
