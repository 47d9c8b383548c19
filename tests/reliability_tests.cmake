# Reliability and security: every request under every fault, the security
# properties of the client, and a short run of the soak session.
ventorix_add_test(tst_faultmatrix SOURCES tst_faultmatrix.cpp LABELS "gui;reliability")
