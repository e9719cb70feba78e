kesta_test(test_installation tst_installation.cpp)
# The view's burn intensity, to check the sample's calibration with it.
target_link_libraries(test_installation PRIVATE kesta_installation kesta_view kesta_crypto kesta_app)
