# The window and the first road: shell, login, groups and the tracker table.
ventorix_add_test(tst_mainwindow SOURCES tst_mainwindow.cpp LABELS gui)
target_compile_definitions(tst_mainwindow PRIVATE VENTORIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
ventorix_add_test(tst_login SOURCES tst_login.cpp LABELS gui)
ventorix_add_test(tst_trackertable SOURCES tst_trackertable.cpp LABELS gui)
