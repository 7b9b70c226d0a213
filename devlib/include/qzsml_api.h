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

// ==== end of firmware ====

#ifdef __cplusplus
}
#endif

#endif
