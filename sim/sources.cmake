# The network simulator: many engines on a simulated network in simulated time.
list(APPEND PARLIVOX_SIM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/world.cpp
)
