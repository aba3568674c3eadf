# update_write_builtin_keys(DIR KEY_FILE...) writes DIR/package/builtin_keys.inc, the public
# keys a build trusts as C++ string literals, one per PEM file (src/package/trusted_keys.cpp
# includes it). A relative file name is taken from the source tree; a file that holds no PEM
# public key stops the configuration.
function(update_write_builtin_keys dir)
  set(builtin_keys "")
  foreach(key IN LISTS ARGN)
    get_filename_component(key_file "${key}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
    file(READ "${key_file}" pem)
    if(NOT pem MATCHES "-----BEGIN PUBLIC KEY-----")
      message(FATAL_ERROR "UPDATE_TRUSTED_KEYS: ${key_file} is no PEM public key (openssl pkey -pubout)")
    endif()
    string(APPEND builtin_keys "R\"pem(${pem})pem\",\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${key_file}")
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/package/builtin_keys.inc CONTENT "${builtin_keys}" @ONLY)
endfunction()
