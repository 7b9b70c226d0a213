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
