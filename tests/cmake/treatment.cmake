# The treatment window: its form, opening, clock, view controls and dialogs.
if(TARGET kesta_treatment)
  kesta_test(test_treatment tst_treatment.cpp)
  target_link_libraries(test_treatment PRIVATE kesta_treatment kesta_viewtestsupport kesta_view kesta_data kesta_crypto
                        kesta_app kesta_installation kesta_resources)
endif()
