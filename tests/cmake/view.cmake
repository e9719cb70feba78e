kesta_test(test_view tst_view.cpp)
target_link_libraries(test_view PRIVATE kesta_view kesta_data kesta_crypto kesta_app kesta_resources)
