# Secondary windows: make-a-room, room list, room window, advertisement panel, hot key.
list(APPEND PARLIVOX_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/adfetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adwindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imageheader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/roomwindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/talking.cpp
  ${CMAKE_CURRENT_LIST_DIR}/makeroomdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/roomswindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotkey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logbox.cpp
)
