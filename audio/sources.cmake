list(APPEND PARLIVOX_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ringstream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speexcodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speexframe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speaking.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sender.cpp
)
