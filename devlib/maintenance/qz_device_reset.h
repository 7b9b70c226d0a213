// Device reset service: forced warm reset of a whole board (then a wait
// until the driver's layout nodes are back) and function-level resets of a
// physical or virtual function.
#ifndef QZSML_MAINTENANCE_QZ_DEVICE_RESET_H
#define QZSML_MAINTENANCE_QZ_DEVICE_RESET_H

#include <string>

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzDeviceReset {
 public:
  // Poll period of the wait and the idle time after which it gives up.
  static constexpr int kPollSeconds = 2;
  static constexpr int kStallSeconds = 60;

  virtual ~QzDeviceReset() = default;
  // Writes "nop" to the board's "smi/forcewarmreset", then counts the
  // entries of `watchDir` every 2 s until the expected count is back (0) or
  // the count stayed the same for 60 s (1). force 1: only for a board bound
  // to the virtualisation driver, without the busy test.
  virtual QzSmlReturn ForceWarmReset(const QzSmlDeviceInfo& info, const std::string& watchDir, int force);
  virtual QzSmlReturn TriggerFlr(IQzDevice* device);
  virtual QzSmlReturn TriggerVfFlr(IQzDevice* device);
  virtual QzSmlReturn TriggerPfFlr(IQzDevice* device);
  // Number of NUMA nodes (a count; 1 when the node folder cannot be read).
  virtual int GetNumaNodeCount();

  // The busy test of a board bound to the virtualisation driver.
  bool IsBusy(const QzSmlDeviceInfo& info) const;
  // sGPU slices in use on the board and the boards linked to it.
  int GetSliceCount(const QzSmlDeviceInfo& info) const;
};

// "process_mgr" key of a bus id: 0000:03:00.0 gives 300, 0000:1b:00.0 1b00.
std::string ProcessManagerKey(const std::string& busId);

}  // namespace qzsml

#endif
