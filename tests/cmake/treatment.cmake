# The treatment window: its form, opening, clock, view controls and dialogs;
# its laser panel (tst_laserpanel.cpp); Save, Finish, the annotation actions
# and calibration mode (tst_treatment_save.cpp).
if(TARGET kesta_treatment)
  kesta_test(test_treatment tst_treatment.cpp tst_laserpanel.cpp tst_treatment_save.cpp)
  target_link_libraries(test_treatment PRIVATE kesta_treatment kesta_viewtestsupport kesta_view kesta_data kesta_crypto
                        kesta_app kesta_installation kesta_resources)
endif()
