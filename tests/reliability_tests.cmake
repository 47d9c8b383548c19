# Reliability and security: every request under every fault, the security
# properties of the client, and a short run of the soak session.
ventorix_add_test(tst_faultmatrix SOURCES tst_faultmatrix.cpp LABELS "gui;reliability")
ventorix_add_test(tst_security SOURCES tst_security.cpp LABELS "gui;reliability;security")
