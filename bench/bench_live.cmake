# SPDX-License-Identifier: GPL-3.0-or-later
# Live listening: the delay from a record's last character played into a
# private PulseAudio daemon to the copied record (needs the tests' daemon helper).
if(TARGET orvalt_pulse_daemon)
  add_executable(orvalt_bench_live ${CMAKE_CURRENT_LIST_DIR}/live_bench.cpp)
  target_link_libraries(orvalt_bench_live PRIVATE
    orvalt_ui orvalt_audio orvalt_audio_synth orvalt_pulse_daemon Qt6::Multimedia benchmark::benchmark
  )
  orvalt_target_defaults(orvalt_bench_live)
endif()
