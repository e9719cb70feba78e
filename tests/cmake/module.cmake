# The program linked as it ships, with the work module loaded beside it.
add_executable(test_module tst_module.cpp)
target_link_libraries(test_module PRIVATE kesta_testsupport kesta_login kesta_app kesta_resources)
target_link_options(test_module PRIVATE ${KESTA_PROGRAM_LINK_OPTIONS})
add_dependencies(test_module kesta_work)
kesta_add_test(test_module)
