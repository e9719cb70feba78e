# The program linked as it ships, with the work module loaded beside it.
add_executable(test_module tst_module.cpp)
target_link_libraries(test_module PRIVATE kesta_testsupport kesta_login kesta_app kesta_resources)
target_link_options(test_module PRIVATE -Wl,--as-needed -Wl,--export-dynamic)
add_dependencies(test_module kesta_work)
add_test(NAME test_module COMMAND test_module)
set_tests_properties(test_module PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
