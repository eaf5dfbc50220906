# What `cmake --install` puts under the prefix: the component, the shared windowing-platform
# library, the SDK headers, a CMake package and a pkg-config file for hosts built elsewhere, the
# reference host, the stand-in lobby service and the demo data they run on.
#
#   lib/libVozudevuzIredavizo.so     the component (loaded with dlopen; RUNPATH $ORIGIN)
#   lib/libvozwin.so*                the windowing platform host and component share
#   include/vozudevuz/*.h            the SDK headers
#   lib/cmake/VozudevuzIredavizo/    find_package(VozudevuzIredavizo CONFIG)
#   lib/pkgconfig/vozudevuz.pc       pkg-config --cflags --libs vozudevuz
#   bin/vozhost, bin/lobbyd          RUNPATH $ORIGIN/../lib
#   share/vozudevuz/demo/            the demo catalogue, users and configuration

include(CMakePackageConfigHelpers)

set(VOZ_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VozudevuzIredavizo)

set_target_properties(VozudevuzIredavizo vozwin PROPERTIES INSTALL_RPATH "$ORIGIN")
# Programs find the libraries beside themselves in the build tree, in the prefix's library
# directory once installed.
set_target_properties(vozhost lobbyd PROPERTIES INSTALL_RPATH "$ORIGIN:$ORIGIN/${VOZ_BIN_TO_LIB}")

set_target_properties(voz_host_api PROPERTIES EXPORT_NAME sdk)
set_target_properties(vozwin PROPERTIES EXPORT_NAME vozwin)

install(TARGETS voz_host_api vozwin EXPORT VozudevuzIredavizoTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS VozudevuzIredavizo LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS vozhost lobbyd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vozudevuz
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/demo/
    DESTINATION ${CMAKE_INSTALL_DATADIR}/vozudevuz/demo)

install(EXPORT VozudevuzIredavizoTargets
    NAMESPACE VozudevuzIredavizo::
    DESTINATION ${VOZ_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VozudevuzIredavizoConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VozudevuzIredavizoConfig.cmake
    INSTALL_DESTINATION ${VOZ_PACKAGE_DIR}
    PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_BINDIR CMAKE_INSTALL_DATADIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VozudevuzIredavizoConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/VozudevuzIredavizoConfig.cmake
    ${PROJECT_BINARY_DIR}/VozudevuzIredavizoConfigVersion.cmake
    DESTINATION ${VOZ_PACKAGE_DIR})

# The .pc file finds its prefix from its own place, so the installed tree can be moved.
file(RELATIVE_PATH VOZ_PC_TO_PREFIX
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VOZ_PC_TO_PREFIX_NOSLASH "${VOZ_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vozudevuz.pc.in
    ${PROJECT_BINARY_DIR}/vozudevuz.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vozudevuz.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
