# The instrument's Ethernet protocol (wire 4): framing, login, CRAM-MD5.
target_sources(busgate_obj PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/backends/EtherFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/cEtherComm.cpp
)
target_link_libraries(busgate_obj PUBLIC busgate_crypto)

# The frame decoder on its own, for the fuzzer.
add_library(busgate_etherframe STATIC ${CMAKE_CURRENT_LIST_DIR}/backends/EtherFrame.cpp)
target_include_directories(busgate_etherframe PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(busgate_etherframe PRIVATE ostrel_warnings)
