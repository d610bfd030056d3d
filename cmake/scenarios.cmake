# Every scenario file under scenarios/ runs on both engines as a test of its own.
file(GLOB SCENARIO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scenarios/*.yaml)
foreach(file ${SCENARIO_FILES})
    get_filename_component(name ${file} NAME_WE)
    foreach(engine native emulated)
        add_test(NAME scenario_${name}_${engine} COMMAND vboard test --engine ${engine} ${file})
        set_tests_properties(scenario_${name}_${engine} PROPERTIES LABELS scenarios TIMEOUT 300)
    endforeach()
endforeach()
