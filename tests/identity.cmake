# SPDX-License-Identifier: GPL-3.0-or-later
# The application's identity as desktops see it: the desktop entry and AppStream metadata
# pass the freedesktop validators, and an install puts every file in its place.
add_test(NAME identity.metadata_validates
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/identity/validate_metadata.sh ${PROJECT_BINARY_DIR}/data)
set_tests_properties(identity.metadata_validates PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)

add_test(NAME identity.install_layout
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/identity/check_install.sh ${CMAKE_COMMAND}
                 ${PROJECT_BINARY_DIR} $<TARGET_EXISTS:halvex-extractor>)
set_tests_properties(identity.install_layout PROPERTIES TIMEOUT 120)

# The brand picture test reads the committed pictures from the source tree.
target_compile_definitions(app_tests PRIVATE HALVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# The man pages render without a warning from man's formatter, and lexgrog finds their
# NAME lines; the bash completion completes commands, options and their values.
add_test(NAME identity.man_pages
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/identity/check_man_pages.sh
                 ${PROJECT_BINARY_DIR}/man/halvex.1 ${PROJECT_BINARY_DIR}/man/halvex-extractor.1)
set_tests_properties(identity.man_pages PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
add_test(NAME identity.bash_completion
         COMMAND bash --norc --noprofile ${CMAKE_CURRENT_SOURCE_DIR}/identity/completion_test.sh
                 ${PROJECT_SOURCE_DIR}/data/halvex.bash-completion)
set_tests_properties(identity.bash_completion PROPERTIES TIMEOUT 60)
