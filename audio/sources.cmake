# Rings and codec (core), the sound device engine (audio) and speaking (windows).
list(APPEND PARLIVOX_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cleanvoice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ringstream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speexcodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speexframe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice.cpp
)
list(APPEND PARLIVOX_AUDIO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/audio.cpp
)
list(APPEND PARLIVOX_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/speaking.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sender.cpp
)
