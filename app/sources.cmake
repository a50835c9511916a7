list(APPEND PARLIVOX_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ParlivoxApp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ParlivoxFrm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/roomentry.cpp
)
