// Device operations of the simulated platform (qzreport-sim and the tests
// only; the product never contains them).
//
// open, mmap, munmap, pread and close are the platform's own device operations
// (the node below the simulated root; /dev/qzcd and /dev/qzgvm are regular
// files there).
// ioctl answers the drivers' firmware log ring requests from a table beside
// each node ("/dev/qzcd.rings", "/dev/qzgvm.rings"); every ring request is
// logged in $QZ_SIM_ROOT/sim-ioctl.log. The first open of a node in a process
// reads its table (once: later changes to the table are not seen) and lays
// the table's rings into the (sparse) node file. Only regular files are
// read, and at most 16 MiB of a table and a ring's worth of a ring text: a
// table that is anything else answers nothing, such a ring text lays no
// ring, and a node that is no regular file gets no rings. Table lines:
//
//   region key=<die << 16 | gpu id> ring=<ring id> offset=<o> length=<l> window=<w>
//   gpuid  key=<die << 16 | gpu id> offset=<o> length=<l> window=<w>
//   gvm    key=<pci address> die=<d> smp=<s> offset=<o> length=<l>
//   ring   offset=<o> text=<file beside the table>
//
// Numbers in decimal or 0x hexadecimal; "#" starts a comment line. A ring
// text file holds the write pointer on its first line (a number, or "end" for
// the length of the text), then optionally the line "v01" (the version header),
// then the ring's text. A request whose key the table does not hold fails
// with EINVAL.
#ifndef QZ_SIM_DEVOPS_QZ_SIM_DEVICE_OPS_H
#define QZ_SIM_DEVOPS_QZ_SIM_DEVICE_OPS_H

#include "core/qz_platform.h"

namespace qzsim {

class SimDeviceOps : public qzsml::platform::IQzDeviceOps {
 public:
  // `system`: the operations that do everything but the ring requests.
  explicit SimDeviceOps(qzsml::platform::IQzDeviceOps& system);
  int Open(const std::string& path, int flags) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void* Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override;
  int Munmap(void* addr, size_t length) override;
  ssize_t Pread(int fd, void* buf, size_t count, off_t offset) override;
  int Close(int fd) override;

 private:
  qzsml::platform::IQzDeviceOps& system_;
};

// Installs one process-wide SimDeviceOps as the platform's device operations.
void InstallSimDeviceOps();

}  // namespace qzsim

#endif
