# What a host needs, installed: the plug-in (lib/ here, bin/ for a DLL, where
# Windows looks for it beside the program), the import_scan host, the headers of
# the exports and of the Log they exchange, VostCore for that Log, the CMake
# package VostRxp (find_package(VostRxp) gives the target VostRxp::VostCore and
# the plug-in's path in VostRxp_PLUGIN) and a README. CPack makes an archive of it.
include(CMakePackageConfigHelpers)

if(WIN32)
  set(VOST_PLUGIN_FILE ${CMAKE_INSTALL_BINDIR}/VostRxp.dll)
else()
  set(VOST_PLUGIN_FILE ${CMAKE_INSTALL_LIBDIR}/libVostRxp.so)
endif()
get_filename_component(plugin_destination ${VOST_PLUGIN_FILE} DIRECTORY)

# Hosts load the plug-in at run time and never link it: a DLL's import library
# is left out.
install(TARGETS VostRxp
        RUNTIME DESTINATION ${plugin_destination}
        LIBRARY DESTINATION ${plugin_destination}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ImportLibrary EXCLUDE_FROM_ALL)
install(TARGETS import_scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(TARGETS VostCore EXPORT VostRxpTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES VostIO/src/VostRxp/Exports.hpp DESTINATION ${VOST_INSTALL_INCLUDEDIR}/VostRxp)
install(FILES VostCore/src/VostCore/Log/Log.hpp DESTINATION ${VOST_INSTALL_INCLUDEDIR}/VostCore/Log)
install(FILES VostCore/src/VostCore/Threads/Mutex.hpp
        DESTINATION ${VOST_INSTALL_INCLUDEDIR}/VostCore/Threads)

set(package_destination ${CMAKE_INSTALL_LIBDIR}/cmake/VostRxp)
install(EXPORT VostRxpTargets NAMESPACE VostRxp:: DESTINATION ${package_destination})
configure_package_config_file(cmake/VostRxpConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/VostRxpConfig.cmake
                              INSTALL_DESTINATION ${package_destination}
                              PATH_VARS VOST_PLUGIN_FILE)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VostRxpConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VostRxpConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/VostRxpConfigVersion.cmake
        DESTINATION ${package_destination})

# A short guide at the top of the tree: what is inside, how a host loads the plug-in.
configure_file(cmake/package-README.txt.in ${CMAKE_CURRENT_BINARY_DIR}/package-README.txt @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package-README.txt DESTINATION . RENAME README.txt)

set(CPACK_PACKAGE_NAME VostRxp)
# The archives hold stripped binaries; `cmake --install --strip` does the same
# for an install tree.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "RXP scan import plug-in")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
