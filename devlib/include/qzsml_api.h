// Members of the qzsml flat API (included by qzsml.h).
//
// Every member returns a QzSmlReturn code unless noted. Arguments: device
// index, then the die in a ByDie member, then inputs, then outputs. A failed
// argument check (9), device lookup (6) or die check (7) leaves every output
// untouched. No member throws.
#ifndef QZSML_API_H
#define QZSML_API_H

#ifdef __cplusplus
extern "C" {
#endif

// ---- library start ----
// Creates the service objects anew and discovers the devices once: 0, or 2
// when no device object was built. A repeated call leaves the devices alone.
QzSmlReturn qzSmlExInit(void);
// As qzSmlExInit; a non-zero `flags` runs the discovery again. A forced
// start must not overlap other library calls.
QzSmlReturn qzSmlExInitWithFlags(int flags);

// ---- counts and device identity ----
// Ordinary devices (indexes 0 .. n-1); 0 before start-up.
int qzSmlExGetDeviceCount(void);
// Devices bound to the virtualisation driver (indexes 100 .. 100+m-1).
int qzSmlExGetGvmDeviceCount(void);
QzSmlReturn qzSmlExGetDeviceInfo(int device, QzSmlDeviceInfo* info);
// out[0] = number of child (virtual-function) devices, then their indexes.
QzSmlReturn qzSmlExGetChildDeviceIndexes(int device, int* out);
// Resolved PCI device folder; *len in: capacity, out: path length + 1 (10
// when the capacity is smaller).
QzSmlReturn qzSmlExGetDevicePath(int device, char* buf, unsigned* len);
QzSmlReturn qzSmlExGetDeviceActiveState(int device, int* state);
QzSmlReturn qzSmlExGetIsaMajorVersion(int device, unsigned* major);
QzSmlReturn qzSmlExGetDieCount(int device, unsigned* count);
QzSmlReturn qzSmlExGetDieId(int device, int* dieId);
QzSmlReturn qzSmlExGetDpcInfo(int device, QzSmlDpcInfo* info);
QzSmlReturn qzSmlExGetDpcInfoByDie(int device, unsigned die, QzSmlDpcInfo* info);
QzSmlReturn qzSmlExGetVendorId(int device, int* vendorId);
QzSmlReturn qzSmlExGetPciDeviceId(int device, int* deviceId);
QzSmlReturn qzSmlExGetDrmRenderMinor(int device, int* minor);
// *index = 9999 when no layout node has the gpu id (low 16 bits compared).
QzSmlReturn qzSmlExGetDeviceIndexByGpuId(int gpuId, int* index);
// D-state of the board, also of a present but unusable one: 0 D0, 1 D3hot,
// 2 D3cold.
QzSmlReturn qzSmlExGetPciePowerState(int device, int* state);

// ---- present but unusable devices ----
// out[0] = number of such devices, out[1..] their indexes ascending. The
// array must hold one int more than there are unusable devices; a caller
// that cannot tell sizes it for every GPU function of the machine.
QzSmlReturn qzSmlExGetInactiveDeviceIndexes(int* out);
QzSmlReturn qzSmlExGetInactiveDeviceInfo(int device, QzSmlDeviceInfo* info);
QzSmlReturn qzSmlExGetInactiveReason(int device, QzSmlInactiveReason* reason);
QzSmlReturn qzSmlExGetInactiveReasonByDie(int device, unsigned die, QzSmlInactiveReason* reason);

// ---- system maintenance mode, network cards, layout uuids ----
QzSmlReturn qzSmlExGetSystemMaintenanceMode(unsigned* mode);
QzSmlReturn qzSmlExSetSystemMaintenanceMode(unsigned mode);
unsigned qzSmlExGetNicCount(void);
// The card's InfiniBand device name, cut to len - 1 characters; 9 when buf
// is null or len < 1, 6 when index is not below the NIC count.
QzSmlReturn qzSmlExGetNicName(int index, int len, char* buf);
// Local layout uuid and the first remote one; *len in: capacity of each
// buffer, out: local length + 1 (10 when the capacity is smaller).
QzSmlReturn qzSmlExGetLayoutUuid(char* local, char* remote, unsigned* len);
// Local uuid and every remote one; *count in: number of remote buffers,
// out: number of remote uuids; every buffer holds *len bytes.
QzSmlReturn qzSmlExGetLayoutUuidList(char* local, char** remote, unsigned* count, unsigned* len);


// ---- topology ----
// Link type between two devices: 0 itself, 1-4 PCIe distance classes, 5 a
// direct inter-GPU link, 6 another NUMA node, 7 no link known. 6 when an
// index is out of range (the output keeps its value). Before start-up every
// topology member gives 6.
QzSmlReturn qzSmlExGetTopologyLinkType(int device1, int device2, int* type);
// Distance of the layout link; 9999 and result 1 when no path is known.
QzSmlReturn qzSmlExGetTopologyLinkDistance(int device1, int device2, int* distance);
// Row: network card; column: device index, or 10000 + k for network card k.
QzSmlReturn qzSmlExGetTopologyLinkTypeWithNic(int nic, int column, int* type);
// Bit masks of `words` 32-bit words (9 when mask is null or words is 0).
QzSmlReturn qzSmlExGetCpuAffinityMask(int device, unsigned words, unsigned* mask);
QzSmlReturn qzSmlExGetNumaNodeMask(int device, unsigned words, unsigned* mask);
// The device's local CPU list text; 10 when it does not fit in len bytes.
QzSmlReturn qzSmlExGetCpuList(int device, unsigned len, char* buf);
// Binds the calling thread to the device's local CPUs, or to every CPU.
QzSmlReturn qzSmlExSetCpuAffinity(int device);
QzSmlReturn qzSmlExClearCpuAffinity(int device);
// The device behind a port (1-7) of the device's inter-GPU link.
QzSmlReturn qzSmlExGetLinkedPeer(int device, unsigned port, QzSmlPeerInfo* peer);
// The same for one die (ports 1-7 on die 0, 1-8 on die 1); peer->flag is
// the peer's die.
QzSmlReturn qzSmlExGetLinkedPeerByDie(int device, unsigned die, unsigned port, QzSmlPeerInfo* peer);
// Returns the topology id of the device's layout node, -1 when it has none,
// 6 when the index has no device object.
int qzSmlExGetTopologyId(int device);

// ---- GPU processes ----
// Processes that hold more VRAM on a GPU than the process memory threshold,
// or have an active ring on it. The "All" members list every process with
// VRAM on a GPU. 3 when the driver offers no process tree; 6 before
// start-up. A list member writes at most `capacity` records and does not
// return their number (take it from the count member first).
QzSmlReturn qzSmlExGetProcessCount(unsigned* count);
QzSmlReturn qzSmlExGetProcessList(unsigned capacity, QzSmlProcessInfo* out);
QzSmlReturn qzSmlExGetProcessListV2(unsigned capacity, QzSmlProcessInfoV2* out);
QzSmlReturn qzSmlExGetProcessListV3(unsigned capacity, QzSmlProcessInfoV3* out);
// Processes on one device; *count in: capacity, out: number written.
QzSmlReturn qzSmlExGetDeviceProcessList(int device, unsigned* count, QzSmlProcessInfo* out);
QzSmlReturn qzSmlExGetDeviceProcessListV2(int device, unsigned* count, QzSmlProcessInfoV2* out);
QzSmlReturn qzSmlExGetDeviceProcessListV3(int device, unsigned* count, QzSmlProcessInfoV3* out);
QzSmlReturn qzSmlExGetAllProcessCount(unsigned* count);
QzSmlReturn qzSmlExGetAllProcessList(unsigned capacity, QzSmlProcessInfo* out);
QzSmlReturn qzSmlExGetAllProcessListV2(unsigned capacity, QzSmlProcessInfoV2* out);
QzSmlReturn qzSmlExGetAllProcessListV3(unsigned capacity, QzSmlProcessInfoV3* out);
// Kills every process of the driver's process tree: 8 unless the real user
// is root, 4 when the tree or a process id cannot be read (nothing killed).
QzSmlReturn qzSmlExKillAllProcesses(void);

// ==== members: power (power, internal power management) ====

// ==== end of power ====

// ==== members: clocks (clocks, PLL search, DPM) ====

// ==== end of clocks ====

// ==== members: telemetry II (Ethernet, fan, voltage monitor, harvest, temperature, utilisation, PCIe, inter-GPU link, optical modules) ====

// ---- temperatures ----
// One sensor (0 "hotspot" ... 15 "hbm"; each chip family has its own set,
// others give 3). The device-level "hotspot" is the largest over the dies.
QzSmlReturn qzSmlExGetTemperature(int device, unsigned sensor, int* value);
QzSmlReturn qzSmlExGetTemperatureByDie(int device, unsigned die, unsigned sensor, int* value);
// Device level: per value the largest of the dies' values not above 65535.
QzSmlReturn qzSmlExGetTemperatureInfo(int device, QzSmlTemperatureInfo* info);
QzSmlReturn qzSmlExGetTemperatureInfoByDie(int device, unsigned die, QzSmlTemperatureInfo* info);
QzSmlReturn qzSmlExGetTsTemperature(int device, QzSmlTsTemperatureInfo* info);
QzSmlReturn qzSmlExGetTsTemperatureByDie(int device, unsigned die, QzSmlTsTemperatureInfo* info);

// ---- voltage monitors, fan ----
// *count in: records the array holds; out: lines of the file (10 when more).
QzSmlReturn qzSmlExGetVoltageMonitorInfo(int device, unsigned* count, QzSmlVoltageMonitorInfo* monitors);
QzSmlReturn qzSmlExGetVoltageMonitorInfoByDie(int device, unsigned die, unsigned* count,
                                              QzSmlVoltageMonitorInfo* monitors);
// 3 when the fan control reports -1.
QzSmlReturn qzSmlExGetFanControl(int device, unsigned* value1, unsigned* value2);
QzSmlReturn qzSmlExSetFanControl(int device, unsigned value);

// ---- usage ----
// Device level: die 0, then the sizes and use of VRAM of the other dies
// added; the xtt values are die 0's.
QzSmlReturn qzSmlExGetMemoryUsage(int device, QzSmlMemoryUsageInfo* info);
QzSmlReturn qzSmlExGetMemoryUsageByDie(int device, unsigned die, QzSmlMemoryUsageInfo* info);
QzSmlReturn qzSmlExGetIpUsage(int device, QzSmlIpUsageInfo* info);
QzSmlReturn qzSmlExGetIpUsageByDie(int device, unsigned die, QzSmlIpUsageInfo* info);
// Device level: fields 1-3 averaged over the dies (-1 when a die has none).
QzSmlReturn qzSmlExGetDeviceUsage(int device, QzSmlDeviceUsageInfo* info);
QzSmlReturn qzSmlExGetDeviceUsageByDie(int device, unsigned die, QzSmlDeviceUsageInfo* info);
// Usage of each AP: *rowCount in: DPC rows the caller takes, out: rows read;
// *valueCount in: capacity of values, out: values stored (10 with both
// needed sizes when either is too small).
QzSmlReturn qzSmlExGetApUsage(int device, int* values, unsigned* valueCount, unsigned* rowCount);
QzSmlReturn qzSmlExGetApUsageByDie(int device, unsigned die, int* values, unsigned* valueCount,
                                   unsigned* rowCount);
// These two look the device up before they test the pointer.
QzSmlReturn qzSmlExGetEngineUsage(int device, unsigned engine, unsigned* usage);
QzSmlReturn qzSmlExGetEngineUsageByDie(int device, unsigned die, unsigned engine, int* usage);
QzSmlReturn qzSmlExGetVpuStatus(int device, QzSmlVpuStatusInfo* info);
// Each field summed over the dies.
QzSmlReturn qzSmlExGetVpuStatusTotal(int device, QzSmlVpuStatusInfo* info);
QzSmlReturn qzSmlExGetVpuStatusByDie(int device, unsigned die, QzSmlVpuStatusInfo* info);
QzSmlReturn qzSmlExGetUsageSwitch(int device, QzSmlUsageSwitchInfo* info);
QzSmlReturn qzSmlExGetUsageSwitchByDie(int device, unsigned die, QzSmlUsageSwitchInfo* info);
// Switch 0-6 (see QzSmlUsageSwitchInfo); the plain member sets every die.
QzSmlReturn qzSmlExSetUsageSwitch(int device, unsigned sw, bool enable);
QzSmlReturn qzSmlExSetUsageSwitchByDie(int device, unsigned die, unsigned sw, bool enable);
QzSmlReturn qzSmlExGetXpuUsageDebugMax(int device, QzSmlXpuUsageDebugMaxInfo* info);
QzSmlReturn qzSmlExGetXpuUsageDebugMaxByDie(int device, unsigned die, QzSmlXpuUsageDebugMaxInfo* info);
QzSmlReturn qzSmlExGetXpuUsageDebug(int device, QzSmlXpuUsageDebugInfo* info);
QzSmlReturn qzSmlExGetXpuUsageDebugByDie(int device, unsigned die, QzSmlXpuUsageDebugInfo* info);
// These two look the device up before they test the pointer.
QzSmlReturn qzSmlExGetApUsageSwitch(int device, unsigned* enabled);
QzSmlReturn qzSmlExGetApUsageSwitchByDie(int device, unsigned die, unsigned* enabled);
// Any non-zero enable switches on; the plain member sets every die.
QzSmlReturn qzSmlExSetApUsageSwitch(int device, unsigned enable);
QzSmlReturn qzSmlExSetApUsageSwitchByDie(int device, unsigned die, unsigned enable);

// ---- PCIe ----
QzSmlReturn qzSmlExGetPcieLinkInfo(int device, QzSmlPcieLinkInfo* info);
// The smaller of the device's and its parent bridge's maximum link.
QzSmlReturn qzSmlExGetPcieMaxLinkInfo(int device, QzSmlPcieLinkInfo* info);
QzSmlReturn qzSmlExGetPcieThroughput(int device, QzSmlPcieThroughputInfo* info);
QzSmlReturn qzSmlExGetPcieUpstreamBandwidth(int device, QzSmlPcieUpstreamBandwidthInfo* info);
// *count in: capacity (0 gives 9), out: groups in the file (10 when more).
QzSmlReturn qzSmlExGetPcieDmaBandwidth(int device, QzSmlPcieDmaBandwidthInfo* items, unsigned* count);
QzSmlReturn qzSmlExGetPcieDmaBandwidthByDie(int device, unsigned die, QzSmlPcieDmaBandwidthInfo* items,
                                            unsigned* count);
// Link generation 1 up to the one of the maximum link speed (N-class).
QzSmlReturn qzSmlExSetPcieSpeed(int device, unsigned generation);
QzSmlReturn qzSmlExGetPcieDelay(int device, int* delay);
// 1 to 10000 (N-class).
QzSmlReturn qzSmlExSetPcieDelay(int device, unsigned delay);
// Slot id of the board's SMBIOS system-slot entry; 3 when none matches.
QzSmlReturn qzSmlExGetPcieSlotId(int device, int* slotId);

// ---- inter-GPU link ----
// On a two-die board the device-level members merge the dies into 7
// entries (die 0's ports 1-3, die 1's ports 1-3, die 1's upstream entry)
// and need *count of at least 7. Direction 0 is input, any other output.
QzSmlReturn qzSmlExGetVuroLinkBandwidth(int device, unsigned direction, unsigned* count,
                                        QzSmlVuroLinkBandwidthInfo* ports);
QzSmlReturn qzSmlExGetVuroLinkBandwidthByDie(int device, unsigned die, unsigned direction, unsigned* count,
                                             QzSmlVuroLinkBandwidthInfo* ports);
QzSmlReturn qzSmlExGetVuroLinkTrafficStat(int device, unsigned direction, unsigned* count,
                                          QzSmlVuroLinkTrafficInfo* ports);
QzSmlReturn qzSmlExGetVuroLinkTrafficStatByDie(int device, unsigned die, unsigned direction, unsigned* count,
                                               QzSmlVuroLinkTrafficInfo* ports);
// One 64-bit slot per port holding its two 32-bit counters (first counter
// at the lower address); *count counts ports.
QzSmlReturn qzSmlExGetVuroLinkAerCount(int device, unsigned* count, unsigned long* counters);
QzSmlReturn qzSmlExGetVuroLinkAerCountByDie(int device, unsigned die, unsigned* count, unsigned long* counters);
// values[0..6] the port speeds (float bits), values[7..13] their widths.
QzSmlReturn qzSmlExGetVuroLinkInfo(int device, int* values);
QzSmlReturn qzSmlExGetVuroLinkInfoByDie(int device, unsigned die, QzSmlVuroLinkInfo* ports, unsigned* count);
QzSmlReturn qzSmlExGetVuroLinkTopology(int device, unsigned* values);
QzSmlReturn qzSmlExGetVuroLinkTopologyByDie(int device, unsigned die, unsigned* values);
// *len in: capacity of text; with 10: the size needed.
QzSmlReturn qzSmlExGetVuroLinkControl(int device, int* value, char* text, unsigned* len);
QzSmlReturn qzSmlExGetVuroLinkControlByDie(int device, unsigned die, int* value, char* text, unsigned* len);
QzSmlReturn qzSmlExSetVuroLinkControl(int device, unsigned value);
QzSmlReturn qzSmlExSetVuroLinkControlByDie(int device, unsigned die, unsigned value);
QzSmlReturn qzSmlExGetVuroLinkStatus(int device, int* status, unsigned* count);
QzSmlReturn qzSmlExGetVuroLinkStatusByDie(int device, unsigned die, int* status, unsigned* count);

// ---- Ethernet, optical modules, harvest ----
QzSmlReturn qzSmlExGetEthBandwidth(int device, QzSmlEthBandwidthInfo* info);
// *rows and *cols in: the caller's grid; out: the driver's grid (10 when
// either is larger than the caller's).
QzSmlReturn qzSmlExGetEthSerdesSnr(int device, QzSmlEthSerdesSnrInfo* cells, unsigned* rows, unsigned* cols);
// Three modules: *count is set to 3 (10 when it was below).
QzSmlReturn qzSmlExGetOpticalModuleStatus(int device, QzSmlOpticalModuleStatusInfo* modules, unsigned* count);
QzSmlReturn qzSmlExGetOpticalModuleInfo(int device, QzSmlOpticalModuleInfo* modules, unsigned* count);
QzSmlReturn qzSmlExReadOpticalModuleRegisters(int device, QzSmlOpticalModuleRegisterInfo* modules,
                                              unsigned* count);
// "key:value;" items of the harvest list; text holds QZ_SML_HARVEST_TEXT_SIZE bytes.
QzSmlReturn qzSmlExGetHarvestInfo(int device, char* text);

// ==== end of telemetry II ====

// ==== members: memory and reliability (EEPROM, ECC, HBM, memory controller, RAS, fuse, registers, CXL) ====

// ==== end of memory and reliability ====

// ==== members: maintenance (device operations, update, MMIO window check, force flash, reset) ====

// ==== end of maintenance ====

// ==== members: firmware (GPU slices, firmware log, versions, events) ====

// ---- GPU slices (sGPU) ----
// `index` is a slice index (0 to 15). Every member but the mode pair and the
// count answers 3 unless the board is in sGPU mode; a virtual function has no
// slices (3).
QzSmlReturn qzSmlExGetSgpuMode(int device, int* mode);  // 1 sGPU, 0 native
QzSmlReturn qzSmlExSetSgpuMode(int device, unsigned mode);  // 0 native, else sGPU
// Creates a slice at the lowest free index; a slice whose scheduling quota
// cannot be set is removed again.
QzSmlReturn qzSmlExCreateSgpu(int device, unsigned vramQuota, unsigned schedQuota, unsigned* index);
QzSmlReturn qzSmlExRemoveSgpu(int device, unsigned index);
// Returns the number of slices (not a code); 0 for an index without device.
int qzSmlExGetSgpuCount(int device);
QzSmlReturn qzSmlExGetSgpuInfo(int device, unsigned index, QzSmlSgpuInfo* info);
QzSmlReturn qzSmlExSetSgpuOnline(int device, unsigned index, unsigned online);
QzSmlReturn qzSmlExGetSgpuActiveState(int device, unsigned index, int* active);
QzSmlReturn qzSmlExSetSgpuVramQuota(int device, unsigned index, unsigned value);
QzSmlReturn qzSmlExSetSgpuSchedQuota(int device, unsigned index, unsigned value);
QzSmlReturn qzSmlExGetSgpuPoolQuota(int device, QzSmlSgpuPoolInfo* pool);
QzSmlReturn qzSmlExGetSgpuUtilization(int device, unsigned index, unsigned* utilization);
QzSmlReturn qzSmlExGetSgpuMemoryInfo(int device, unsigned index, QzSmlSgpuMemoryInfo* info);
QzSmlReturn qzSmlExGetSgpuSchedTimeslice(int device, unsigned* value);
QzSmlReturn qzSmlExSetSgpuSchedTimeslice(int device, unsigned value);
QzSmlReturn qzSmlExGetSgpuSchedClass(int device, unsigned* value);
QzSmlReturn qzSmlExSetSgpuSchedClass(int device, unsigned value);
// *len in: capacity of buf; out: alias length + 1. 10 (nothing copied) when
// the alias does not fit.
QzSmlReturn qzSmlExGetSgpuAlias(int device, unsigned index, char* buf, unsigned* len);
// 9 for an alias holding a line end.
QzSmlReturn qzSmlExSetSgpuAlias(int device, unsigned index, const char* alias);
// The "id=" value of the slice's annotations ("" when none). *len as for
// the alias; a too small buffer gets the id cut to fit, and 10.
QzSmlReturn qzSmlExGetSgpuAnnotationId(int device, unsigned index, char* buf, unsigned* len);
// *count in: capacity of values; out: number of values (10 when more than
// the capacity; the first `capacity` are filled).
QzSmlReturn qzSmlExGetSgpuOverrun(int device, unsigned index, int* values, unsigned* count);
QzSmlReturn qzSmlExGetSgpuGpuId(int device, unsigned index, unsigned* gpuId);

// ---- firmware log levels and modules ----
// Modules (level setting): 0 smp0, 1 smp1, 2 ccx0, 3 ccx1, 4 ccx2, 5 ccx3,
// 6 ycore, 7 eth, 8 disp, 9 every module of the board; which ones a board
// has depends on its chip family (others: 3). Levels 0 NONE ... 5 DEBUG
// (others: 9). A virtual function answers 3.
// The plain member sets every die and returns the last failure.
QzSmlReturn qzSmlExSetLogLevel(int device, unsigned module, unsigned level);
QzSmlReturn qzSmlExSetLogLevelByDie(int device, unsigned die, unsigned module, unsigned level);
// Level of one core (0 SMP0 ... 8 DISP); 9 when the core has no line.
QzSmlReturn qzSmlExGetModuleLogLevel(int device, unsigned module, int* level);
QzSmlReturn qzSmlExGetModuleLogLevelByDie(int device, unsigned die, unsigned module, int* level);
QzSmlReturn qzSmlExGetLogLevelInfo(int device, QzSmlLogLevelInfo* info);
QzSmlReturn qzSmlExGetLogLevelInfoByDie(int device, unsigned die, QzSmlLogLevelInfo* info);
// "core:level;" items in lower case; text holds QZ_SML_LOG_LEVEL_TEXT_SIZE bytes.
QzSmlReturn qzSmlExGetLogLevelText(int device, char* text);
QzSmlReturn qzSmlExGetLogLevelTextByDie(int device, unsigned die, char* text);
// "module:mask;" items; text holds QZ_SML_LOG_MODULE_TEXT_SIZE bytes.
QzSmlReturn qzSmlExGetLogModuleText(int device, char* text);
QzSmlReturn qzSmlExGetLogModuleTextByDie(int device, unsigned die, char* text);
// Log-module mask (at most 28 bits) of one module (0-8, no "all"). The plain
// member sets die 0 only.
QzSmlReturn qzSmlExSetLogModule(int device, unsigned module, uint64_t mask);
QzSmlReturn qzSmlExSetLogModuleByDie(int device, unsigned die, unsigned module, uint64_t mask);

// ---- versions ----
QzSmlReturn qzSmlExGetVersionInfo(int device, QzSmlVersionInfo* info);
QzSmlReturn qzSmlExGetVersionInfoByDie(int device, unsigned die, QzSmlVersionInfo* info);
// Power-table version into buf of len bytes (9 when len is 0; 10 when it
// does not fit; 3 on chip family 1).
QzSmlReturn qzSmlExGetPptableVersion(int device, unsigned len, char* buf);
QzSmlReturn qzSmlExGetPptableVersionByDie(int device, unsigned die, unsigned len, char* buf);
// Platform software version (runtime library, else SDK library); *len is
// the capacity of buf and is not written. 26 when neither answers.
QzSmlReturn qzSmlExGetSoftwareVersion(char* buf, unsigned* len);
// Component 0 VBIOS, 1 driver, 2-7 firmware components. *len in: capacity,
// out: text length + 1 when it does not fit (10). For a present but
// unusable board only component 0 is offered.
QzSmlReturn qzSmlExGetComponentVersion(int device, unsigned component, char* buf, unsigned* len);
QzSmlReturn qzSmlExGetComponentVersionByDie(int device, unsigned die, unsigned component, char* buf, unsigned* len);

// ---- driver events ----
// Event types of qzSmlExGetPciEvents: 0 uncorrectable AER, 1 correctable
// AER, 2 synchronous flood (chip family 2), 3 DBE, 4 MMIO invalid (also on a
// virtual function). *count in: capacity, out: number of events (10 when
// more than the capacity).
QzSmlReturn qzSmlExGetMmioInvalidCount(int device, unsigned* count);
QzSmlReturn qzSmlExGetMmioInvalidInfo(int device, QzSmlMmioInvalidInfo* info);
QzSmlReturn qzSmlExGetPciEvents(int device, unsigned type, QzSmlPciEventInfo* events, unsigned* count);
// The members below take a descriptor of qzSmlExOpenDeviceFile; 12 when the
// driver refuses.
QzSmlReturn qzSmlExCreateEvent(int fd, QzSmlEventInfo* event);
QzSmlReturn qzSmlExSetupEvents(int fd);
// Waits up to timeoutSeconds for the event; 12 also when it did not come.
QzSmlReturn qzSmlExWaitEvent(int fd, unsigned timeoutSeconds, const int* eventId, QzSmlEventDataInfo* data);
QzSmlReturn qzSmlExSubmitEventRequest(int fd, unsigned device, unsigned a, unsigned b, int c);
QzSmlReturn qzSmlExDestroyEvent(int fd, unsigned eventId);

// ==== end of firmware ====

#ifdef __cplusplus
}
#endif

#endif
