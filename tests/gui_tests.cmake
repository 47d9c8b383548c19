# The window and the first road: shell, login, groups and the tracker table.
ventorix_add_test(tst_mainwindow SOURCES tst_mainwindow.cpp LABELS gui)
target_compile_definitions(tst_mainwindow PRIVATE VENTORIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
ventorix_add_test(tst_login SOURCES tst_login.cpp LABELS gui)
ventorix_add_test(tst_trackertable SOURCES tst_trackertable.cpp LABELS gui)

# The certificate warnings: one program built without the resource bundle, one
# whose bundle holds files that are no certificates.
ventorix_add_test(tst_certificates_missing NO_RESOURCES SOURCES tst_certificates.cpp LABELS gui)
target_compile_definitions(tst_certificates_missing PRIVATE CERTIFICATES_MISSING)
ventorix_add_test(tst_certificates_invalid NO_RESOURCES SOURCES tst_certificates.cpp data/badcerts.qrc
                  LABELS gui)

# The tracker view and its model: row heights and picture, sort order, and
# ticking every row after a sort.
ventorix_add_test(tst_trackerview SOURCES tst_trackerview.cpp LABELS gui)
# What the view's delegate and the model take from Qt's workings, where Qt
# does it (two offscreen screens under Qt 6).
ventorix_add_test(tst_qtinternals SOURCES tst_qtinternals.cpp LABELS gui)

# What Qt 5 and Qt 6 do differently by default (redirects, HTTP/2, the
# settings file) and the window must do alike.
ventorix_add_test(tst_portability SOURCES tst_portability.cpp LABELS gui)

# The bundled CAs join the system's: a program with a CA folder of its own
# (in a mount namespace) in place of the system's.
ventorix_add_test(tst_systemtrust SOURCES tst_systemtrust.cpp LABELS gui)
# Where no mount namespace can be made (a chroot, say) it skips: say so.
set_tests_properties(tst_systemtrust PROPERTIES SKIP_REGULAR_EXPRESSION "SKIP   : tst_SystemTrust::")
