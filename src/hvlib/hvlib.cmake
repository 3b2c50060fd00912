# Typed data library: objects and types, the typed XML format and the XML-RPC value classes
# (torvin_hvlib_data, no network code), and the HTTP client with XML-RPC calls (torvin_hvlib).
add_library(torvin_hvlib_data STATIC
  ${CMAKE_CURRENT_LIST_DIR}/system/hv_exception.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system/hv_type.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system/hv_object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml/hv_xml_elements.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml/hv_xml_converter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml/hv_xml_serializer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml/hv_base64.cpp
)
target_link_libraries(torvin_hvlib_data PUBLIC torvin_cfg torvin_common PkgConfig::LIBXML2)
target_sources(torvin_hvlib_data PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/web/hv_http_wire.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/hv_xml_rpc.cpp
)

add_library(torvin_hvlib STATIC
  ${CMAKE_CURRENT_LIST_DIR}/web/hv_http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/hv_xml_rpc_invoke.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web/hv_service.cpp
)
target_link_libraries(torvin_hvlib PUBLIC torvin_hvlib_data PkgConfig::LIBCURL)
