# The kit's two shared libraries, made of the objects of its parts:
#   libcorvane.so.5     the components, for every host (Corvane::Corvane)
#   libcorvane-qt.so.5  the Qt parts: the main-thread hand-off for Qt's event
#                       loop, the preview window, the DVD title dialog and
#                       bitmap-image conversion (Corvane::Qt)
# Symbols are hidden unless the public headers mark them with CORVANE_EXPORT.
# The media libraries and SDL stay loaded at run time: neither library links them.
include(GenerateExportHeader)

set(CORVANE_CORE_PARTS
    corvane_platform corvane_base corvane_options corvane_convert corvane_bufferpool corvane_pipeline corvane_probe
    corvane_previewer corvane_transcoder corvane_encoder corvane_dvd corvane_picturefilters corvane_player)
set(CORVANE_QT_PARTS corvane_forms corvane_dvdforms)

function(corvane_shared_library TARGET OUTPUT_NAME EXPORT_NAME)
    add_library(${TARGET} SHARED)
    foreach(Part ${ARGN})
        target_sources(${TARGET} PRIVATE $<TARGET_OBJECTS:${Part}>)
    endforeach()
    set_target_properties(${TARGET} PROPERTIES
        OUTPUT_NAME ${OUTPUT_NAME}
        EXPORT_NAME ${EXPORT_NAME}
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        LINKER_LANGUAGE CXX
        LIBRARY_OUTPUT_DIRECTORY ${CORVANE_LIB_DIR})
    target_include_directories(${TARGET} INTERFACE
        $<BUILD_INTERFACE:${CORVANE_PUBLIC_INCLUDE_DIR}>
        $<BUILD_INTERFACE:${CORVANE_GENERATED_INCLUDE_DIR}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_compile_features(${TARGET} INTERFACE cxx_std_20)
    target_link_options(${TARGET} PRIVATE LINKER:--version-script=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/corvane.map)
    set_property(TARGET ${TARGET} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/corvane.map)
endfunction()

corvane_shared_library(corvane_shared corvane Corvane ${CORVANE_CORE_PARTS})
target_link_libraries(corvane_shared PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
add_library(Corvane::Corvane ALIAS corvane_shared)

find_package(Qt6 REQUIRED COMPONENTS Widgets)
corvane_shared_library(corvane_qt_shared corvane-qt Qt ${CORVANE_QT_PARTS})
target_link_libraries(corvane_qt_shared PUBLIC corvane_shared Qt6::Widgets)
add_library(Corvane::Qt ALIAS corvane_qt_shared)

# One export macro for both libraries (the same attribute on this platform).
generate_export_header(corvane_shared
    BASE_NAME CORVANE
    EXPORT_MACRO_NAME CORVANE_EXPORT
    EXPORT_FILE_NAME ${CORVANE_GENERATED_INCLUDE_DIR}/corvane/Export.h)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${CORVANE_GENERATED_INCLUDE_DIR}/corvane/Version.h @ONLY)

# Every part at once, for the tests that drive the programs' windows: they
# link the parts, not the shared libraries, beside their own looks inside.
add_library(corvane_parts INTERFACE)
target_link_libraries(corvane_parts INTERFACE ${CORVANE_CORE_PARTS} ${CORVANE_QT_PARTS})

# Installing: the libraries, the public headers, a CMake package
# (find_package(Corvane) gives Corvane::Corvane and Corvane::Qt) and
# pkg-config files (corvane, corvane-qt).
include(CMakePackageConfigHelpers)
set(CORVANE_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Corvane)
set_target_properties(corvane_qt_shared PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS corvane_shared corvane_qt_shared EXPORT CorvaneTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
install(DIRECTORY ${CORVANE_PUBLIC_INCLUDE_DIR}/corvane ${CORVANE_GENERATED_INCLUDE_DIR}/corvane
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(EXPORT CorvaneTargets NAMESPACE Corvane:: DESTINATION ${CORVANE_INSTALL_CMAKE_DIR}
        COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/CorvaneConfig.cmake.in
    ${CMAKE_BINARY_DIR}/CorvaneConfig.cmake INSTALL_DESTINATION ${CORVANE_INSTALL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/CorvaneConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/CorvaneConfig.cmake ${CMAKE_BINARY_DIR}/CorvaneConfigVersion.cmake
        DESTINATION ${CORVANE_INSTALL_CMAKE_DIR} COMPONENT Development)
# The pkg-config files find their prefix from where they lie, so that they hold
# for any prefix of `cmake --install` and inside packages alike.
file(RELATIVE_PATH CORVANE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" CORVANE_PC_TO_PREFIX "${CORVANE_PC_TO_PREFIX}")
foreach(Module corvane corvane-qt)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${Module}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${Module}.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${Module}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
            COMPONENT Development)
endforeach()
