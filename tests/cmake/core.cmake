kesta_test(test_core tst_core.cpp)
target_link_libraries(test_core PRIVATE kesta_login kesta_data kesta_crypto kesta_app kesta_resources)
