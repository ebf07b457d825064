# Installation: the shared library (with its SONAME links), the header, a
# CMake package (find_package(KVPRE32 CONFIG) -> KVPRE32::KVPRE32) and a
# pkg-config file kvpre32.pc. Both packages are relocatable: they find the
# installation from their own place, so `cmake --install --prefix` works.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KVPRE32_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KVPRE32)

install(TARGETS KVPRE32 EXPORT KVPRE32Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kvpre32.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

install(EXPORT KVPRE32Targets
  NAMESPACE KVPRE32::
  DESTINATION ${KVPRE32_CMAKE_DIR}
  COMPONENT Development)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/KVPRE32Config.cmake.in
  ${PROJECT_BINARY_DIR}/KVPRE32Config.cmake
  INSTALL_DESTINATION ${KVPRE32_CMAKE_DIR})
# The SONAME changes only with the ABI, so one major version is compatible.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/KVPRE32ConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/KVPRE32Config.cmake
  ${PROJECT_BINARY_DIR}/KVPRE32ConfigVersion.cmake
  DESTINATION ${KVPRE32_CMAKE_DIR}
  COMPONENT Development)

# kvpre32.pc: the prefix is found from the file's own folder when the
# install dirs are relative, and the -l name is the library's real output
# name, read from the target.
set(KVPRE32_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KVPRE32_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH KVPRE32_PC_UP "/root/${KVPRE32_PC_DIR}" "/root")
  string(REGEX REPLACE "/$" "" KVPRE32_PC_UP "${KVPRE32_PC_UP}")
  set(KVPRE32_PC_PREFIX "\${pcfiledir}/${KVPRE32_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KVPRE32_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KVPRE32_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kvpre32.pc.in ${PROJECT_BINARY_DIR}/kvpre32.pc.configured @ONLY)
file(GENERATE
  OUTPUT ${PROJECT_BINARY_DIR}/kvpre32.pc
  INPUT ${PROJECT_BINARY_DIR}/kvpre32.pc.configured)
install(FILES ${PROJECT_BINARY_DIR}/kvpre32.pc
  DESTINATION ${KVPRE32_PC_DIR}
  COMPONENT Development)
