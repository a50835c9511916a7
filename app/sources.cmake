# The application object, the main window, its commands and room entry points.
list(APPEND PARLIVOX_GUI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ParlivoxApp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ParlivoxFrm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hostlookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/roomentry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/receive.cpp
)
