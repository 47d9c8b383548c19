# Activation management and tracker details, through the window against the
# stand-in: scheduling, profiles, removal, and the name dialog.
ventorix_add_test(tst_activations SOURCES tst_activations.cpp support/activationfixture.cpp LABELS gui)
ventorix_add_test(tst_profile_removal SOURCES tst_profile_removal.cpp support/activationfixture.cpp LABELS gui)
ventorix_add_test(tst_trackerdetails SOURCES tst_trackerdetails.cpp support/activationfixture.cpp LABELS gui)
# What the user is told of every failed load and action.
ventorix_add_test(tst_failures SOURCES tst_failures.cpp support/activationfixture.cpp LABELS gui)
# Outside text as the window shows it, and replies that say what happened.
ventorix_add_test(tst_outsidetext SOURCES tst_outsidetext.cpp support/activationfixture.cpp LABELS gui)
# The table for every user: the state in words, names, keys and lights.
ventorix_add_test(tst_accessibility SOURCES tst_accessibility.cpp support/activationfixture.cpp LABELS gui)
