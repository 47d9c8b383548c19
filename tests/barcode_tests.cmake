# The barcode reader: a pseudo-terminal presented as the reader's serial port.
ventorix_add_test(tst_barcodereader SOURCES tst_barcodereader.cpp support/ptyreader.h support/ptyreader.cpp LABELS gui)
target_link_libraries(tst_barcodereader PRIVATE util)
