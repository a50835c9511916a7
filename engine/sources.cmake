# The protocol engine: the network side (joining, the directory, departure and
# repair, dispatch by session number) and the room side (relaying, membership,
# hand-over, text). Core and the toolkit's base only.
list(APPEND PARLIVOX_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/network.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/join.cpp
  ${CMAKE_CURRENT_LIST_DIR}/departure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/directory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/roomside.cpp
  ${CMAKE_CURRENT_LIST_DIR}/roomprotocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/membership.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handover.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
)
