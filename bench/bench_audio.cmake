# SPDX-License-Identifier: GPL-3.0-or-later
# Audio copier: character error rate over SNR and the goal corners, and the
# speed and memory of a 10-minute 48 kHz recording, listening in real-time
# chunks with the live view, and the waterfall of 45 minutes.
add_executable(orvalt_bench_audio ${CMAKE_CURRENT_LIST_DIR}/audio_bench.cpp)
target_link_libraries(orvalt_bench_audio PRIVATE orvalt_audio orvalt_audio_synth benchmark::benchmark)
orvalt_target_defaults(orvalt_bench_audio)

# The copier on every condition of two independent signal models and of CW
# generators from Debian packages: error rates, records made up, doubt marks.
# The second model writes its files for the packaged encoders itself.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
add_executable(orvalt_bench_conditions
  ${CMAKE_CURRENT_LIST_DIR}/copier_conditions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conditions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/second_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/third_party.cpp)
target_include_directories(orvalt_bench_conditions PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(orvalt_bench_conditions PRIVATE orvalt_audio orvalt_audio_synth orvalt_decode PkgConfig::BENCH_SNDFILE
                      benchmark::benchmark)
orvalt_target_defaults(orvalt_bench_conditions)
# Real receiver sound for beacon passes laid over it, and for the records none may give.
target_compile_definitions(orvalt_bench_conditions PRIVATE ORVALT_OFF_AIR_DIR="${PROJECT_SOURCE_DIR}/tests/audio/off-air")
