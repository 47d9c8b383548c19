# Reliability and security: every request under every fault, the security
# properties of the client, and a short soak run.
ventorix_add_test(tst_faultmatrix SOURCES tst_faultmatrix.cpp LABELS "gui;reliability")
ventorix_add_test(tst_security SOURCES tst_security.cpp LABELS "gui;reliability;security")
# The soak run (scripts/soak.sh runs it for a thousand cycles and more);
# as a test it runs its default three cycles.
ventorix_add_test(ventorix_soak SOURCES soak/soak.cpp support/ptyreader.h support/ptyreader.cpp LABELS "gui;reliability")
target_link_libraries(ventorix_soak PRIVATE util)
# Sessions and replies: a logout ends the session, late replies change nothing,
# stalled and oversized replies end as failed requests.
ventorix_add_test(tst_sessions SOURCES tst_sessions.cpp LABELS "gui;reliability")
# Transfers that always end: trickles, header floods, requests waiting for a
# connection, superseded lists, and the reason each bound gives.
ventorix_add_test(tst_transfers SOURCES tst_transfers.cpp LABELS "gui;reliability")
# Writes that reach the service once: connections reset or closed before the
# reply, stalled actions, failures under an open question, a connection that
# never answers, and cookies of an ended reply.
ventorix_add_test(tst_writeonce SOURCES tst_writeonce.cpp support/activationfixture.cpp LABELS "gui;reliability")
# Writes that may have been carried out: the reload after a failed group
# list, answers that are not the service's own, a slow service, and writes cut
# short by the session's end.
ventorix_add_test(tst_uncertainwrites SOURCES tst_uncertainwrites.cpp support/activationfixture.cpp LABELS "gui;reliability")
