kesta_test(test_windows tst_windows.cpp)
target_link_libraries(test_windows PRIVATE kesta_login kesta_data kesta_crypto kesta_app kesta_resources kesta_installation)
# Closing work and log-in windows over a treatment window that holds burns.
if(TARGET kesta_viewtestsupport)
  target_link_libraries(test_windows PRIVATE kesta_viewtestsupport kesta_treatment kesta_view)
  target_compile_definitions(test_windows PRIVATE KESTA_HAS_TREATMENT_WINDOW)
endif()
