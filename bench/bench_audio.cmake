# SPDX-License-Identifier: GPL-3.0-or-later
# Audio copier: character error rate over SNR and the goal corners, and the
# speed and memory of a 10-minute 48 kHz recording.
add_executable(orvalt_bench_audio ${CMAKE_CURRENT_LIST_DIR}/audio_bench.cpp)
target_link_libraries(orvalt_bench_audio PRIVATE orvalt_audio orvalt_audio_synth benchmark::benchmark)
orvalt_target_defaults(orvalt_bench_audio)
