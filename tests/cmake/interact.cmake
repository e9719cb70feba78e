# Mouse and keyboard on the image view, markup, ROP lens and burn recording.
kesta_test(test_interact tst_interact.cpp)
target_link_libraries(test_interact PRIVATE kesta_viewtestsupport kesta_view kesta_data kesta_crypto kesta_app kesta_resources)
