# The record of actions: each write's entry, outcome and check against the
# table, the panel, the record file across runs and processes, the CSV.
ventorix_add_test(tst_activity SOURCES tst_activity.cpp support/activationfixture.cpp LABELS "gui;activity")
