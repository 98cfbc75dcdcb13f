# The API reference of the public headers: `cmake --build BUILD --target docs`
# writes BUILD/docs/html. Every public class and member is documented; a
# warning of the generator fails the target (and the test that runs it).
find_package(Doxygen)
if(DOXYGEN_FOUND)
    set(CORVANE_DOCS_OUTPUT ${CMAKE_BINARY_DIR}/docs)
    configure_file(${CMAKE_SOURCE_DIR}/docs/Doxyfile.in ${CORVANE_DOCS_OUTPUT}/Doxyfile @ONLY)
    add_custom_target(docs
        COMMAND ${DOXYGEN_EXECUTABLE} ${CORVANE_DOCS_OUTPUT}/Doxyfile
        WORKING_DIRECTORY ${CORVANE_DOCS_OUTPUT}
        COMMENT "The API reference in ${CORVANE_DOCS_OUTPUT}/html"
        VERBATIM)
    add_test(NAME api_reference COMMAND ${DOXYGEN_EXECUTABLE} ${CORVANE_DOCS_OUTPUT}/Doxyfile
             WORKING_DIRECTORY ${CORVANE_DOCS_OUTPUT})
    set_tests_properties(api_reference PROPERTIES LABELS unit)
    # Installed with the headers when it was built.
    set(CORVANE_INSTALL_REFERENCE_DIR ${CMAKE_INSTALL_DATADIR}/doc/corvane/html
        CACHE STRING "Where the API reference is installed, below the prefix")
    install(DIRECTORY ${CORVANE_DOCS_OUTPUT}/html/ DESTINATION ${CORVANE_INSTALL_REFERENCE_DIR}
            COMPONENT Development OPTIONAL)
endif()
