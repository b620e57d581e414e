#pragma once
// One factory per wire. The library holds weak defaults that return nullptr
// ("backend not available on this build"); a backend's own file defines the
// strong symbol. An open of a wire whose factory gives nullptr fails with
// ErrNoLibrary, so the fallback chains still run.
class cCOMMBASE;

cCOMMBASE* CreateGpibComm();          // wire 1  cNICOMM2
cCOMMBASE* CreateRs232Comm();         // wire 2  cRS232
cCOMMBASE* CreateUsbComm();           // wire 3  cUSBComm
cCOMMBASE* CreateEtherComm();         // wire 4  cEtherComm
cCOMMBASE* CreateUsbTmcComm();        // wire 5  cUSBTMCComm
cCOMMBASE* CreateEtherUdpComm();      // wire 6  cEtherUDPComm
cCOMMBASE* CreateUsbTmcComm2();       // wire 7  cUSBTMCComm2
cCOMMBASE* CreateVxi11Comm();         // wire 8  cVXI11Comm
cCOMMBASE* CreateUsbComm2();          // wire 9  cUSBComm2
cCOMMBASE* CreateVisaComm();          // wire 10 cNIVISA
cCOMMBASE* CreateSocketTcpComm();     // wire 11 cSocketTcpComm
cCOMMBASE* CreateUsbTmcComm3();       // wire 12 cUSBTMCComm3
cCOMMBASE* CreateUsbComm3();          // wire 13 cUSBComm3

// The backend object of a wire 1..13 (nullptr when not available or the
// wire is out of range). Searches use the same factories on a fresh object.
cCOMMBASE* CreateBackend(int wire);

// Replaces the factory of one wire inside the process (nullptr restores the
// built-in one); returns the previous replacement. Lets a program or test
// plug a transport in without rebuilding the library. Not exported.
using BackendFactoryFn = cCOMMBASE* (*)();
BackendFactoryFn ReplaceBackendFactory(int wire, BackendFactoryFn factory);
