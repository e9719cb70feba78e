kesta_test(test_login tst_login.cpp)
target_link_libraries(test_login PRIVATE kesta_login kesta_data kesta_crypto kesta_app kesta_resources)
# The tests hold databases from a second connection at chosen statements.
target_link_libraries(test_login PRIVATE SQLite::SQLite3)
