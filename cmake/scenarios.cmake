# Every scenario file under scenarios/ runs on both engines as a test of its own; a file
# that names one engine only (a program given by its ELF) is reported skipped on the other.
file(GLOB SCENARIO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scenarios/*.yaml)
foreach(file ${SCENARIO_FILES})
    get_filename_component(name ${file} NAME_WE)
    foreach(engine native emulated)
        add_test(NAME scenario_${name}_${engine} COMMAND vboard test --engine ${engine} ${file})
        set_tests_properties(scenario_${name}_${engine} PROPERTIES LABELS scenarios TIMEOUT 300
            SKIP_REGULAR_EXPRESSION "^skip ")
    endforeach()
endforeach()
