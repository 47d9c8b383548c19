# The stand-in service on its own: an HTTPS client in the test talks to the
# server running in the same process. No window and no application code.
find_package(${VENTORIX_QT} ${VENTORIX_QT_MINIMUM} REQUIRED COMPONENTS Test)
ventorix_require_test_files(tst_standin.cpp)
add_executable(tst_standin tst_standin.cpp)
set_target_properties(tst_standin PROPERTIES AUTOMOC ON)
target_link_libraries(tst_standin PRIVATE standin ${VENTORIX_QT}::Test)
add_test(NAME tst_standin COMMAND tst_standin)
set_tests_properties(tst_standin PROPERTIES LABELS "standin" TIMEOUT 300)
