# SPDX-License-Identifier: GPL-3.0-or-later
# SatNOGS observations fetched and SiDS frames shared by orvalt-decode, against
# the tests' stand-in server on the loopback address.
add_executable(orvalt_bench_network ${CMAKE_CURRENT_LIST_DIR}/network_bench.cpp)
target_link_libraries(orvalt_bench_network PRIVATE orvalt_audio_synth orvalt_archive benchmark::benchmark)
target_compile_definitions(orvalt_bench_network PRIVATE ORVALT_DECODE_PATH="$<TARGET_FILE:orvalt-decode>"
  ORVALT_FAKE_SATNOGS="${PROJECT_SOURCE_DIR}/tests/net/fake_satnogs.py")
target_include_directories(orvalt_bench_network PRIVATE ${PROJECT_SOURCE_DIR}/tests/net)
add_dependencies(orvalt_bench_network orvalt-decode)
orvalt_target_defaults(orvalt_bench_network)
