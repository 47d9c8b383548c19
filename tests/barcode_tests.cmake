# The barcode reader: a pseudo-terminal presented as the reader's serial port.
ventorix_add_test(tst_barcodereader SOURCES tst_barcodereader.cpp ptyreader.h ptyreader.cpp LABELS gui)
target_link_libraries(tst_barcodereader PRIVATE util)
