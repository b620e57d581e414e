# Login digests and encodings: a small static library of its own, so the
# simulated meter's server can check the same CRAM-MD5 answers.
add_library(busgate_crypto STATIC
  ${CMAKE_CURRENT_LIST_DIR}/crypto/Base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crypto/Md5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crypto/CramMd5.cpp
)
target_include_directories(busgate_crypto PUBLIC ${CMAKE_SOURCE_DIR})
set_target_properties(busgate_crypto PROPERTIES
  POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(busgate_crypto PRIVATE ostrel_warnings)
