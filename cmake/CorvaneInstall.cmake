# Installation (cmake --install): each program goes with its LibAV folder and
# its files into one program folder, <libdir>/corvane, because the programs
# look beside themselves for their plug-ins and pictures; bin/ gets a link to
# each, and the desktop entries and icons go where desktops look for them.
include(GNUInstallDirs)

set(CORVANE_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/corvane)

# Installs a program into the program folder and links it from bin/.
function(corvane_install_program TARGET)
    # The kit's shared libraries lie in the folder above the program's.
    file(RELATIVE_PATH ToLibraries /${CORVANE_INSTALL_PROGRAM_DIR} /${CMAKE_INSTALL_LIBDIR})
    set_target_properties(${TARGET} PROPERTIES INSTALL_RPATH "$ORIGIN/${ToLibraries}")
    install(TARGETS ${TARGET} RUNTIME DESTINATION ${CORVANE_INSTALL_PROGRAM_DIR} COMPONENT Programs)
    file(RELATIVE_PATH Link /${CMAKE_INSTALL_BINDIR} /${CORVANE_INSTALL_PROGRAM_DIR}/${TARGET})
    install(CODE "
        set(Bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(MAKE_DIRECTORY \"\${Bin}\")
        message(STATUS \"Installing: \${Bin}/${TARGET} -> ${Link}\")
        file(CREATE_LINK \"${Link}\" \"\${Bin}/${TARGET}\" SYMBOLIC)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${Bin}/${TARGET}\")" COMPONENT Programs)
endfunction()

# Installs share/applications/NAME.desktop from TEMPLATE, whose @CORVANE_EXEC@
# becomes the installed link of program NAME (known only at install time, when
# --prefix may name another prefix than the configured one).
function(corvane_install_desktop_entry NAME TEMPLATE)
    install(CODE "
        set(CORVANE_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${NAME}\")
        set(Entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${NAME}.desktop\")
        message(STATUS \"Installing: \${Entry}\")
        configure_file(\"${TEMPLATE}\" \"\${Entry}\" @ONLY)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${Entry}\")" COMPONENT Programs)
endfunction()
