// Driver events: a thin layer over the event requests of the compute
// driver's character device (on the caller's open descriptor, no device
// lookup), and readers of the PCI error-event files of a device's die-0
// folder ("pci_aer_ue", "pci_aer_ce", "pci_synfld", "pci_dbe",
// "pci_mmio_inv").
//
// Requests are repeated while they fail with EINTR or EAGAIN; a failed
// request gives 12. Every record handed to the driver is zeroed before it is
// filled.
#ifndef QZSML_MAINTENANCE_QZ_EVENT_H
#define QZSML_MAINTENANCE_QZ_EVENT_H

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzEvent {
 public:
  QzEvent() = default;
  virtual ~QzEvent() = default;

  // The count of "pci_mmio_inv" (its data line: count, flag, time word).
  virtual QzSmlReturn GetMmioInvalidCount(IQzDevice* device, unsigned* count);
  // Count, flag and, when the flag is set, "<time word> UTC".
  virtual QzSmlReturn GetMmioInvalidInfo(IQzDevice* device, QzSmlMmioInvalidInfo* out);
  // The events of one type (see qzSmlExGetPciEvents): 3 for a type the
  // device has not, 9 for an unknown type, 4 for a file that does not read.
  // *count in: capacity; out: number of events (10 when more).
  virtual QzSmlReturn GetPciEvents(IQzDevice* device, unsigned type, QzSmlPciEventInfo* events, unsigned* count);
  // Creates an event of event->eventType; the driver's id goes to eventId.
  virtual QzSmlReturn CreateEvent(int fd, QzSmlEventInfo* event);
  virtual QzSmlReturn SetupEvents(int fd);
  // Waits up to timeoutSeconds (as milliseconds, at most 2^32 - 1) for the
  // event; 12 also when the driver reports that it did not come.
  virtual QzSmlReturn WaitEvent(int fd, unsigned timeoutSeconds, const int* eventId, QzSmlEventDataInfo* data);
  // An event request for the device `device` (its layout GPU id, 0 when the
  // index names none).
  virtual QzSmlReturn SubmitEventRequest(int fd, unsigned device, unsigned a, unsigned b, int c);
  virtual QzSmlReturn DestroyEvent(int fd, unsigned eventId);

  // The request on `fd`, repeated while it fails with EINTR or EAGAIN; the
  // request's result.
  static int IoctlRetry(int fd, unsigned long request, void* record);
};

}  // namespace qzsml

#endif
