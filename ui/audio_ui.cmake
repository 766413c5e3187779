# SPDX-License-Identifier: GPL-3.0-or-later
# Sound in the window: copying recordings, listening live, their menu items
# and the Signal window's waterfall.
target_sources(orvalt_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_actions.h
  ${CMAKE_CURRENT_LIST_DIR}/input_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_watch.h
  ${CMAKE_CURRENT_LIST_DIR}/listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listener.h
  ${CMAKE_CURRENT_LIST_DIR}/recording_copy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_copy.h
  ${CMAKE_CURRENT_LIST_DIR}/signal_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_window.h
)
target_link_libraries(orvalt_ui PUBLIC Qt6::Multimedia)
