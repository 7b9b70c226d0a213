// Program entry of qzreport, shared by the product and its simulated twin.
#ifndef QZTOOL_CORE_QZ_ENTRY_H
#define QZTOOL_CORE_QZ_ENTRY_H

int QzReportMain(int argc, char** argv);

#endif
