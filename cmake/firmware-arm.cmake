# The board build: one ELF per image, with its raw binary and link map.
set(LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/startup/tm4c123.ld)

add_library(platform_arm STATIC ${PLATFORM_SOURCES} ${CMAKE_SOURCE_DIR}/platform/hw_arm.cpp)
target_include_directories(platform_arm PUBLIC ${FIRMWARE_INCLUDES})
target_compile_options(platform_arm PRIVATE -Wall -Wextra)

function(tm4c_image name)
    set(sources ${ARGN})
    list(TRANSFORM sources PREPEND ${CMAKE_SOURCE_DIR}/)
    add_executable(${name} ${CMAKE_SOURCE_DIR}/startup/startup_ccs.cpp ${sources})
    target_include_directories(${name} PRIVATE ${FIRMWARE_INCLUDES})
    target_compile_options(${name} PRIVATE -Wall -Wextra)
    target_link_libraries(${name} PRIVATE platform_arm gcc)
    target_link_options(${name} PRIVATE -T${LINKER_SCRIPT} -Wl,-Map=${BIN_DIR}/${name}.map)
    set_target_properties(${name} PROPERTIES SUFFIX ".elf" RUNTIME_OUTPUT_DIRECTORY ${BIN_DIR}
        LINK_DEPENDS ${LINKER_SCRIPT})
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${BIN_DIR}/${name}.bin
        COMMENT "${name}.bin")
endfunction()

include(cmake/images.cmake)
