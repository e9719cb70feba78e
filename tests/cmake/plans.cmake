# The plan page, its chooser, the work windows and their launch from the log-in window.
kesta_test(test_plans tst_plans.cpp)
target_link_libraries(test_plans PRIVATE kesta_login kesta_plans kesta_data kesta_crypto kesta_app kesta_resources)
if(TARGET kesta_treatment)
  target_compile_definitions(test_plans PRIVATE KESTA_HAS_TREATMENT_WINDOW)
endif()
# A lock taken by another connection at a chosen statement of the page's load.
find_package(SQLite3 REQUIRED)
target_link_libraries(test_plans PRIVATE SQLite::SQLite3)
