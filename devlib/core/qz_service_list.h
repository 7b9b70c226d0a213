// The hardware services of the registry, in registry order. Adding a service
// is its header below and one row X(Getter, Class) at its place in the list.
#ifndef QZSML_CORE_QZ_SERVICE_LIST_H
#define QZSML_CORE_QZ_SERVICE_LIST_H

#include "telemetry/qz_temperature.h"
#include "telemetry/qz_voltage_monitor.h"
#include "maintenance/qz_ras.h"
#include "telemetry/qz_power.h"
#include "telemetry/qz_power_internal.h"
#include "telemetry/qz_clock.h"
#include "maintenance/qz_version.h"
#include "telemetry/qz_utilization.h"
#include "telemetry/qz_pcie.h"
#include "telemetry/qz_vuro_link.h"
#include "telemetry/qz_dpm.h"
#include "maintenance/qz_log.h"
#include "maintenance/qz_pptable.h"
#include "maintenance/qz_fuse.h"
#include "maintenance/qz_eeprom.h"
#include "maintenance/qz_memory_controller.h"
#include "maintenance/qz_hbm.h"
#include "maintenance/qz_ecc.h"
#include "maintenance/qz_device_operation.h"
#include "maintenance/qz_device_update.h"
#include "maintenance/qz_device_force_flash.h"
#include "maintenance/qz_device_reset.h"
#include "maintenance/qz_register.h"
#include "telemetry/qz_optical_module.h"
#include "maintenance/qz_slice_gpu.h"
#include "maintenance/qz_event.h"
#include "telemetry/qz_fan.h"
#include "telemetry/qz_eth.h"
#include "maintenance/qz_cxl.h"
#include "telemetry/qz_harvest.h"

// An X-macro list of the 30 services: each user passes its own X, and QzServiceManager expands it
// three times, into a getter, a field and a line of Init. For example, X(GetFan, QzFan) becomes
// the field GetFanService_, the getter GetFan() returning std::shared_ptr<QzFan>, and
// GetFanService_ = QzCreateService<QzFan>() in Init, so row order is creation order. The getter
// name is pasted with Service_ to form the field, so it must be unique, and the class's header
// must be included above. Each row but the last ends in a backslash, so a row added at the end
// needs one on the row before.
#define QZ_SERVICE_ROWS(X) \
  X(GetTemperature, QzTemperature) \
  X(GetVoltageMonitor, QzVoltageMonitor) \
  X(GetRas, QzRas) \
  X(GetPower, QzPower) \
  X(GetPowerInternal, QzPowerInternal) \
  X(GetClock, QzClock) \
  X(GetVersion, QzVersion) \
  X(GetUtilization, QzUtilization) \
  X(GetPcie, QzPcie) \
  X(GetVuroLink, QzVuroLink) \
  X(GetDpm, QzDpm) \
  X(GetLog, QzLog) \
  X(GetPptable, QzPptable) \
  X(GetFuse, QzFuse) \
  X(GetEeprom, QzEeprom) \
  X(GetMemoryController, QzMemoryController) \
  X(GetHbm, QzHbm) \
  X(GetEcc, QzEcc) \
  X(GetDeviceOperation, QzDeviceOperation) \
  X(GetDeviceUpdate, QzDeviceUpdate) \
  X(GetDeviceForceFlash, QzDeviceForceFlash) \
  X(GetDeviceReset, QzDeviceReset) \
  X(GetRegister, QzRegister) \
  X(GetOpticalModule, QzOpticalModule) \
  X(GetSliceGpu, QzSliceGpu) \
  X(GetEvent, QzEvent) \
  X(GetFan, QzFan) \
  X(GetEth, QzEth) \
  X(GetCxl, QzCxl) \
  X(GetHarvest, QzHarvest)

#endif
