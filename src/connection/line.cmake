# The line protocol: socket wrapper, reply framing and the call primitive.
add_library(torvin_line STATIC
  ${CMAKE_CURRENT_LIST_DIR}/wsocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_assembler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decipher_worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socket_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tms_link.cpp
)
target_link_libraries(torvin_line PUBLIC torvin_cfg torvin_common Threads::Threads)
