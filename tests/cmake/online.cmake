kesta_test(test_online tst_online.cpp)
target_link_libraries(test_online PRIVATE kesta_standin kesta_treatment kesta_viewtestsupport kesta_view kesta_data kesta_crypto kesta_app kesta_installation kesta_resources Qt5::Network Qt5::Xml)

kesta_test(test_server tst_server.cpp)
target_link_libraries(test_server PRIVATE kesta_standin kesta_server kesta_login kesta_data kesta_app kesta_installation kesta_resources Qt5::Network Qt5::Xml)
# Log-out with an online treatment window in the work window.
target_link_libraries(test_online PRIVATE kesta_login kesta_plans)
