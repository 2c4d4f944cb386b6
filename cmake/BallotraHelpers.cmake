# ballotra_add_library(NAME SOURCES ... [LIBS ...])
# A subsystem library with the shared compiler settings.
function(ballotra_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ballotra_settings ${ARG_LIBS})
endfunction()

# ballotra_add_test(NAME SOURCES ... [LIBS ...] [WIDGETS])
# One test executable per subsystem; cases are discovered by CTest. The shared main
# starts a QApplication on the offscreen platform so widget tests run without a display.
function(ballotra_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ballotra_test_support ${ARG_LIBS})
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        DISCOVERY_MODE PRE_TEST)
endfunction()
