# The Windows resources of a program (icon, version information, manifest), compiled by the
# toolchain's resource compiler into the executable. Nothing on other systems.
#   corvanta_windows_resources(TARGET NAME DESCRIPTION)
# NAME is the file's name without .exe; DESCRIPTION the Chinese text Explorer shows as the
# file's description.
function(corvanta_windows_resources target name description)
    if(NOT WIN32)
        return()
    endif()
    set(packaging ${PROJECT_SOURCE_DIR}/packaging/windows)
    set(CORVANTA_RESOURCE_NAME ${name})
    set(CORVANTA_RESOURCE_DESCRIPTION ${description})
    set(CORVANTA_VERSION_DOTTED
        "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
    set(CORVANTA_VERSION_COMMAS
        "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
    set(CORVANTA_ICON ${packaging}/corvanta.ico)
    set(CORVANTA_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${name}.manifest)
    configure_file(${packaging}/corvanta.manifest.in ${CORVANTA_MANIFEST} @ONLY)
    configure_file(${packaging}/corvanta.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc)
    # The resource compiler does not see the files the script names: rebuild when they change.
    set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc APPEND PROPERTY OBJECT_DEPENDS
                 ${CORVANTA_ICON} ${CORVANTA_MANIFEST})
endfunction()
