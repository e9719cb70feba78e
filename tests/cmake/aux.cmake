# Burn files, annotation XML and the auxiliary graphics items of the image view.
kesta_test(test_aux tst_aux.cpp)
target_link_libraries(test_aux PRIVATE kesta_view)
