# The online web shell against the stand-in (slow: each case runs web pages).
if(TARGET kesta_server)
  kesta_test(test_webshell tst_webshell.cpp)
  target_link_libraries(test_webshell PRIVATE kesta_login kesta_webshell kesta_server kesta_standin kesta_treatment kesta_viewtestsupport kesta_view kesta_data
                        kesta_crypto kesta_app kesta_installation kesta_resources)
endif()
