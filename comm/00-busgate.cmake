# busgate: all library code goes into busgate_obj; libbusgate.so is built
# from its objects and shows only the exported C functions. Backends add
# their sources with target_sources(busgate_obj PRIVATE ...) in their own
# fragments, and their link needs with target_link_libraries(busgate_obj PUBLIC ...).
add_library(busgate_obj OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/cCOMMBASE.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LibraryState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LnkExports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LnExports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xLnkExports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UsbTmcHeader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialNumberCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BlockHeader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceChange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backends/BackendFactory.cpp
)
set_target_properties(busgate_obj PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_compile_definitions(busgate_obj PUBLIC BUSGATE_BUILDING)
target_include_directories(busgate_obj PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}/include
  ${CMAKE_CURRENT_LIST_DIR}
  ${CMAKE_SOURCE_DIR})
target_link_libraries(busgate_obj PUBLIC Threads::Threads ${CMAKE_DL_LIBS} PRIVATE ostrel_warnings)

add_library(busgate SHARED)
target_link_libraries(busgate PRIVATE busgate_obj)
set_target_properties(busgate PROPERTIES OUTPUT_NAME busgate
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
# Only the C exports leave the library (template instances of the standard
# library would otherwise show up as weak default-visibility symbols).
target_link_options(busgate PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/busgate.map)
set_property(TARGET busgate APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/busgate.map)
if(NOT OSTREL_SANITIZE AND NOT OSTREL_FUZZ)
  target_link_options(busgate PRIVATE -Wl,--no-undefined)
endif()

# Just the public header, for C callers and the program.
add_library(busgate_headers INTERFACE)
target_include_directories(busgate_headers INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)
