# SPDX-License-Identifier: GPL-3.0-or-later
# Sound in the window: copying recordings and the File menu's sound items.
add_executable(orvalt_ui_audio_tests
  ${CMAKE_CURRENT_LIST_DIR}/audio_actions_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/programs_agree_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_copy_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_window_test.cpp
)
# The window's copy is compared with the batch program's.
target_compile_definitions(orvalt_ui_audio_tests PRIVATE ORVALT_DECODE_PATH="$<TARGET_FILE:orvalt-decode>")
add_dependencies(orvalt_ui_audio_tests orvalt-decode)
target_link_libraries(orvalt_ui_audio_tests PRIVATE
  orvalt_ui orvalt_audio orvalt_audio_synth orvalt_batch_testkit orvalt_pulse_daemon Qt6::Multimedia Qt6::Test
  GTest::gtest
)
orvalt_target_defaults(orvalt_ui_audio_tests)
gtest_discover_tests(orvalt_ui_audio_tests
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS gui
)
