# Manual pages (section 1, gzip -9n) and bash completion scripts of both
# programs, made from the built programs' --help by tools/docgen/docgen.py,
# so that they say what --help says. Built with the programs (target
# pindra-docs) and installed with them.
#   pindra_program_docs(<target> <man|completion args...>)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(PINDRA_DOCGEN ${PROJECT_SOURCE_DIR}/tools/docgen/docgen.py)
set(PINDRA_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
file(MAKE_DIRECTORY ${PINDRA_DOCS_DIR})
add_custom_target(pindra-docs ALL)

# pindra_program_docs(TARGET MODE_PREFIX MAN_ARGS...): <name>.1.gz and
# <name>.bash for the program of TARGET; MODE_PREFIX picks docgen's cli-* or
# service-* modes; MAN_ARGS come between the program and the output file.
function(pindra_program_docs target mode)
  set(man ${PINDRA_DOCS_DIR}/${target}.1)
  set(completion ${PINDRA_DOCS_DIR}/${target}.bash)
  add_custom_command(OUTPUT ${man}.gz
    COMMAND Python3::Interpreter ${PINDRA_DOCGEN} ${mode}-man $<TARGET_FILE:${target}> ${ARGN} ${man}
    COMMAND gzip -9nf ${man}
    DEPENDS ${target} ${PINDRA_DOCGEN}
    COMMENT "Manual page of ${target}" VERBATIM)
  add_custom_command(OUTPUT ${completion}
    COMMAND Python3::Interpreter ${PINDRA_DOCGEN} ${mode}-completion $<TARGET_FILE:${target}> ${completion}
    DEPENDS ${target} ${PINDRA_DOCGEN}
    COMMENT "Bash completion of ${target}" VERBATIM)
  add_custom_target(${target}-docs DEPENDS ${man}.gz ${completion})
  add_dependencies(pindra-docs ${target}-docs)
  install(FILES ${man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${target})
  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
    RENAME ${target} COMPONENT ${target})
endfunction()
