# Servers of the simulated meter (Ethernet protocol with login, plain TCP
# lines) and the qmsim program. The CRAM-MD5 check uses busgate's digests.
add_library(qmsim_server STATIC
  ${CMAKE_CURRENT_LIST_DIR}/EtherFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QmsimServer.cpp
)
target_include_directories(qmsim_server PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qmsim_server PUBLIC qmsim_model Threads::Threads PRIVATE busgate_crypto ostrel_warnings)

add_executable(qmsim ${CMAKE_CURRENT_LIST_DIR}/qmsim.cpp)
target_link_libraries(qmsim PRIVATE qmsim_server ostrel_warnings)
