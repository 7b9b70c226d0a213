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
// Values are in the driver's units (millivolts, milliamperes, milliwatts).
// A record member fills (or, for a set member, reads) the record it is
// given; the array sizes below are those the library fills or reads.

// ---- power ----
// values[3]: voltage, current and power of PMBus rail `rail` (0 soc, 1 core,
// 2 hbm, 3 pcie, 4 hbm2, 5 pcie2; 9 above 5). The device member takes the
// first die that has the rail (3 when none has it).
QzSmlReturn qzSmlExGetPmbusRailInfo(int device, unsigned rail, int* values);
QzSmlReturn qzSmlExGetPmbusRailInfoByDie(int device, unsigned die, unsigned rail, int* values);
// The board's power inputs. *count in: capacity of `ways`, out: number of
// ways (up to 3); 10 when the capacity is smaller, nothing read.
QzSmlReturn qzSmlExGetBoardPowerInfo(int device, unsigned* count, QzSmlBoardWayElectricInfo* ways);
// Power states of one IP, one value per state bit (1, 0; -1 marks the last
// state of IPs 0 and 5 on N-series variant boards). *count in: capacity of
// `values`, out: the IP's number of states (at most 8; 10 when larger).
QzSmlReturn qzSmlExGetIpPowerState(int device, unsigned ip, int* values, unsigned* count);
QzSmlReturn qzSmlExGetIpPowerStateByDie(int device, unsigned die, unsigned ip, int* values, unsigned* count);
QzSmlReturn qzSmlExGetCapability(int device, unsigned* capability);
// High-power mode ("powertest"): non-zero when on. A virtual function reads
// its parent's value. Not on N-class boards (3).
QzSmlReturn qzSmlExGetHighPowerMode(int device, unsigned* enabled);
QzSmlReturn qzSmlExGetHighPowerModeByDie(int device, unsigned die, unsigned* enabled);
QzSmlReturn qzSmlExSetHighPowerMode(int device, unsigned enable);
QzSmlReturn qzSmlExSetHighPowerModeByDie(int device, unsigned die, unsigned enable);

// ---- internal power management ----
// Coarse clock gating of the compute core: two states, 0 or 1.
QzSmlReturn qzSmlExGetCoarseClockGating(int device, unsigned* value1, unsigned* value2);
QzSmlReturn qzSmlExGetCoarseClockGatingByDie(int device, unsigned die, unsigned* value1, unsigned* value2);
// ip 0 (ycore) only; values 0 or 1. The device member sets every die.
QzSmlReturn qzSmlExSetCoarseClockGating(int device, unsigned ip, unsigned value1, unsigned value2);
QzSmlReturn qzSmlExSetCoarseClockGatingByDie(int device, unsigned die, unsigned ip, unsigned value1,
                                             unsigned value2);
// Rail voltage in millivolts: rail 0 and 1 470-950, rail 2 and 4 1128-1272,
// rail 3 850-950 (9 outside). On a two-die board rail 1 is set on both dies,
// rail 0 on die 0 and rail 2 on die 1. The by-die member sets rail 1 (core).
QzSmlReturn qzSmlExSetRailVoltage(int device, unsigned rail, unsigned millivolts);
QzSmlReturn qzSmlExSetRailVoltageByDie(int device, unsigned die, unsigned millivolts);
QzSmlReturn qzSmlExGetIpPowerStateInfo(int device, QzSmlIpPowerStateInfo* out);
QzSmlReturn qzSmlExGetIpPowerStateInfoByDie(int device, unsigned die, QzSmlIpPowerStateInfo* out);
// Medium clock gating of one IP (value 0 or 1); every die for the device
// member.
QzSmlReturn qzSmlExSetMediumClockGating(int device, unsigned ip, unsigned value);
QzSmlReturn qzSmlExSetMediumClockGatingByDie(int device, unsigned die, unsigned ip, unsigned value);
// request[2] is written to "readpd"; the reading comes back in *value.
QzSmlReturn qzSmlExReadPd(int device, const int* request, unsigned* value);
QzSmlReturn qzSmlExReadPdByDie(int device, unsigned die, const int* request, unsigned* value);
QzSmlReturn qzSmlExGetDrmInfo(int device, QzSmlDrmInfo* out);
QzSmlReturn qzSmlExGetDrmInfoByDie(int device, unsigned die, QzSmlDrmInfo* out);
QzSmlReturn qzSmlExGetDidtValue(int device, unsigned* value);
QzSmlReturn qzSmlExGetDidtValueByDie(int device, unsigned die, unsigned* value);
QzSmlReturn qzSmlExSetDidtValue(int device, unsigned value);
QzSmlReturn qzSmlExSetDidtValueByDie(int device, unsigned die, unsigned value);
// request[2] = {IP id (0 dla, 1 soc, 2 ccx, 3 g2d, 4 mc, 5 dnoc, 6 vpue,
// 7 vpud, 8 ycore; 9 for another), argument}; values[2] = voltage, current.
QzSmlReturn qzSmlExGetIpVoltageCurrent(int device, const unsigned* request, unsigned* values);
QzSmlReturn qzSmlExGetIpVoltageCurrentByDie(int device, unsigned die, const unsigned* request, unsigned* values);
QzSmlReturn qzSmlExGetDpmControl(int device, QzSmlDpmControlInfo* out);
QzSmlReturn qzSmlExGetDpmControlByDie(int device, unsigned die, QzSmlDpmControlInfo* out);
// One quantity of every rail of die 0.
QzSmlReturn qzSmlExGetRailVoltages(int device, QzSmlRailValueInfo* out);
QzSmlReturn qzSmlExGetRailCurrents(int device, QzSmlRailValueInfo* out);
QzSmlReturn qzSmlExGetRailPowers(int device, QzSmlRailValueInfo* out);
QzSmlReturn qzSmlExGetRailPowerInfo(int device, QzSmlRailPowerInfo* out);
QzSmlReturn qzSmlExGetRailPowerInfoByDie(int device, unsigned die, QzSmlRailPowerInfo* out);
// ways[2] on an N-class board (one filled on the E variant).
QzSmlReturn qzSmlExGetBoardElectricInfo(int device, QzSmlBoardWayElectricInfo* ways);
// ways[3] on a C-class board (one filled on a single-way board).
QzSmlReturn qzSmlExGetBoardElectricInfoV2(int device, QzSmlBoardWayElectricInfo* ways);
QzSmlReturn qzSmlExSetPciePowerState(int device, unsigned state);
QzSmlReturn qzSmlExGetDidtConfig(int device, QzSmlDidtInfo* out);
QzSmlReturn qzSmlExGetDidtConfigByDie(int device, unsigned die, QzSmlDidtInfo* out);
// 1 enables DDC and DIDT, 0 disables both.
QzSmlReturn qzSmlExSetDidtEnable(int device, unsigned enable);
QzSmlReturn qzSmlExSetDidtEnableByDie(int device, unsigned die, unsigned enable);
QzSmlReturn qzSmlExGetDidtDdcConfig(int device, QzSmlDidtInfo* out);
QzSmlReturn qzSmlExGetDidtDdcConfigByDie(int device, unsigned die, QzSmlDidtInfo* out);
// The DDC value (values[3] of the DDC configuration); *value is unchanged
// on failure. The by-die member does not check the die: die 0 reads the
// first die, any other die the second.
QzSmlReturn qzSmlExGetDidtDdcValue(int device, unsigned* value);
QzSmlReturn qzSmlExGetDidtDdcValueByDie(int device, unsigned die, unsigned* value);
// Writes values 0, 1, 2 and 4 (value 3 is the DDC reading).
QzSmlReturn qzSmlExSetDidtDdcConfig(int device, const QzSmlDidtInfo* values);
QzSmlReturn qzSmlExSetDidtDdcConfigByDie(int device, unsigned die, const QzSmlDidtInfo* values);
QzSmlReturn qzSmlExGetDpmUsage(int device, QzSmlDpmUsageInfo* out);
QzSmlReturn qzSmlExGetDpmUsageByDie(int device, unsigned die, QzSmlDpmUsageInfo* out);
// ip 1 ycore, 2 mc, 3 soc, 4 dnoc, 5 vpue, 6 vpud, 10 ccx; value 0 or 1.
QzSmlReturn qzSmlExSetDpmUsage(int device, unsigned ip, unsigned value);
QzSmlReturn qzSmlExSetDpmUsageByDie(int device, unsigned die, unsigned ip, unsigned value);
QzSmlReturn qzSmlExGetDpmFeatures(int device, QzSmlDpmFeatureInfo* out);
QzSmlReturn qzSmlExGetDpmFeaturesByDie(int device, unsigned die, QzSmlDpmFeatureInfo* out);
// feature 0-2 (deep sleep, DPM, spread spectrum) of IP `ip`, or 3 ravs,
// 4 tdc, 5 pcc, 6 drm, 7 didt, 8 hbmotp (ip ignored); enable 0 or 1.
QzSmlReturn qzSmlExSetDpmFeature(int device, unsigned feature, unsigned ip, unsigned enable);
QzSmlReturn qzSmlExSetDpmFeatureByDie(int device, unsigned die, unsigned feature, unsigned ip, unsigned enable);
QzSmlReturn qzSmlExGetEepromMarginControl(int device, QzSmlEepromMarginInfo* out);
QzSmlReturn qzSmlExGetEepromMarginControlByDie(int device, unsigned die, QzSmlEepromMarginInfo* out);
// item 1 or 3.
QzSmlReturn qzSmlExSetEepromMarginEnable(int device, unsigned item, unsigned enable);
QzSmlReturn qzSmlExSetEepromMarginEnableByDie(int device, unsigned die, unsigned item, unsigned enable);
// item 1 or 3; value 0-150.
QzSmlReturn qzSmlExSetEepromMarginValue(int device, unsigned item, unsigned value);
QzSmlReturn qzSmlExSetEepromMarginValueByDie(int device, unsigned die, unsigned item, unsigned value);
// The device member gives die 0's value on a one-die board, else 1 when
// every die's value is non-zero and 0 otherwise.
QzSmlReturn qzSmlExGetPowerPersistControl(int device, unsigned* value);
QzSmlReturn qzSmlExGetPowerPersistControlByDie(int device, unsigned die, unsigned* value);
// The device member stops at the first die that fails.
QzSmlReturn qzSmlExSetPowerPersistControl(int device, unsigned value);
QzSmlReturn qzSmlExSetPowerPersistControlByDie(int device, unsigned die, unsigned value);
QzSmlReturn qzSmlExGetDidtParams(int device, QzSmlDidtParamInfo* out);
QzSmlReturn qzSmlExGetDidtParamsByDie(int device, unsigned die, QzSmlDidtParamInfo* out);
QzSmlReturn qzSmlExSetDidtParams(int device, const QzSmlDidtParamInfo* values);
QzSmlReturn qzSmlExSetDidtParamsByDie(int device, unsigned die, const QzSmlDidtParamInfo* values);
QzSmlReturn qzSmlExGetDidtExtParams(int device, QzSmlDidtExtParamInfo* out);
QzSmlReturn qzSmlExGetDidtExtParamsByDie(int device, unsigned die, QzSmlDidtExtParamInfo* out);
QzSmlReturn qzSmlExSetDidtExtParams(int device, const QzSmlDidtExtParamInfo* values);
QzSmlReturn qzSmlExSetDidtExtParamsByDie(int device, unsigned die, const QzSmlDidtExtParamInfo* values);

// ==== end of power ====

// ==== members: clocks (clocks, PLL search, DPM) ====

// ---- clocks ----
// Clock domain ids: 0 csc, 1 dla, 2 mc, 3 mc0, 4 mc1, 5 vpue, 6 vpud, 7 soc,
// 8 dnoc, 9 gpu, 10 ccx, 11 ycore. Spread-spectrum domain ids: 0 csc,
// 1 ycore, 2 vpue, 3 vpud, 4 soc, 5 dnoc. A virtual function is refused
// with 3; the ByDie readers of listings, spread spectrum and decrease
// sources serve chip family 2 only (3).
//
// Clocks (MHz) of die 0 (every group of QZ_SML_CLOCK_GROUP_VALUES values);
// boards of another maker see their vendor offset added.
QzSmlReturn qzSmlExGetClockInfo(int device, QzSmlClockInfo* out);
// The die is not checked against the die count: a die without a folder
// fails in the service (4); every die other than 0 reads the second die.
QzSmlReturn qzSmlExGetClockInfoByDie(int device, unsigned die, QzSmlClockInfo* out);
// Clocks and their status values.
QzSmlReturn qzSmlExGetClockStatus(int device, QzSmlClockInfo* clocks, QzSmlClockStatusInfo* status);
QzSmlReturn qzSmlExGetClockStatusByDie(int device, unsigned die, QzSmlClockInfo* clocks,
                                       QzSmlClockStatusInfo* status);
// Every value of one clock domain; *count in: capacity of values, out: the
// number of values (10 when the capacity is smaller; nothing copied).
QzSmlReturn qzSmlExGetDomainClocks(int device, unsigned domain, unsigned* count, int* values);
QzSmlReturn qzSmlExGetDomainClocksByDie(int device, unsigned die, unsigned domain, unsigned* count, int* values);
// Power-management decrease sources: the OR of every die's mask (the first
// failing die ends the loop); ByDie: one die's mask.
QzSmlReturn qzSmlExGetPmDecreaseSources(int device, unsigned long* mask);
QzSmlReturn qzSmlExGetPmDecreaseSourcesByDie(int device, unsigned die, unsigned long* mask);
// Sets a clock domain (any level) to the PLL setting nearest to `frequency`
// (MHz); *achieved: the frequency reached.
QzSmlReturn qzSmlExSetClock(int device, unsigned domain, unsigned frequency, int* achieved);
QzSmlReturn qzSmlExSetClockByDie(int device, unsigned die, unsigned domain, unsigned frequency, int* achieved);
// The same for one level of the domain, keeping the domain's VCO (19 when no
// setting at the current VCO comes within 1 MHz). *vco: the VCO chosen (MHz),
// written whenever the setting was searched (0 if it stopped before);
// *achieved only on success.
QzSmlReturn qzSmlExSetLevelClock(int device, unsigned domain, unsigned level, unsigned frequency, int* achieved,
                                 int* vco);
QzSmlReturn qzSmlExSetLevelClockByDie(int device, unsigned die, unsigned domain, unsigned level,
                                      unsigned frequency, int* achieved, int* vco);
// Measures a clock domain at a level. Takes two seconds: the measurement
// is enabled, runs two seconds, is read and disabled. 1 when it was read but
// could not be disabled.
QzSmlReturn qzSmlExRunClockDebug(int device, unsigned domain, unsigned level, int* result);
QzSmlReturn qzSmlExRunClockDebugByDie(int device, unsigned die, unsigned domain, unsigned level, int* result);
// Spread-spectrum settings. The readers look the device up before they test
// the pointer (6 before 9).
QzSmlReturn qzSmlExGetSpreadSpectrum(int device, QzSmlSpreadSpectrumInfo* out);
QzSmlReturn qzSmlExGetSpreadSpectrumByDie(int device, unsigned die, QzSmlSpreadSpectrumInfo* out);
// Enables and sets a domain (every die; the last failure is returned).
QzSmlReturn qzSmlExSetSpreadSpectrum(int device, unsigned domain, QzSmlSpreadSpectrumSettingInfo setting);
QzSmlReturn qzSmlExSetSpreadSpectrumByDie(int device, unsigned die, unsigned domain,
                                          QzSmlSpreadSpectrumSettingInfo setting);
QzSmlReturn qzSmlExResetSpreadSpectrum(int device, unsigned domain);
QzSmlReturn qzSmlExResetSpreadSpectrumByDie(int device, unsigned die, unsigned domain);

// ---- DPM ----
// DPM domain ids: 0 dla, 1 ycore, 2 mc, 3 soc, 4 dnoc, 5 vpue, 6 vpud,
// 8 g2d, 10 ccx, 14 eth. Records hold the ten slots of QzSmlDpmSlot.
//
// Clock (MHz) or voltage of every level of every slot: QZ_SML_DPM_LEVELS
// values per slot, count 0 for a slot the board lacks.
QzSmlReturn qzSmlExGetDpmClockTable(int device, QzSmlDpmTableInfo* out);
QzSmlReturn qzSmlExGetDpmClockTableByDie(int device, unsigned die, QzSmlDpmTableInfo* out);
QzSmlReturn qzSmlExGetDpmVoltageTable(int device, QzSmlDpmTableInfo* out);
QzSmlReturn qzSmlExGetDpmVoltageTableByDie(int device, unsigned die, QzSmlDpmTableInfo* out);
// One domain's levels; *count in: capacity, out: number of levels (10 when
// the capacity is smaller; the first *count-in values are filled).
QzSmlReturn qzSmlExGetDpmClockLevels(int device, unsigned domain, int* values, unsigned* count);
QzSmlReturn qzSmlExGetDpmClockLevelsByDie(int device, unsigned die, unsigned domain, int* values,
                                          unsigned* count);
QzSmlReturn qzSmlExGetDpmVoltageLevels(int device, unsigned domain, int* values, unsigned* count);
QzSmlReturn qzSmlExGetDpmVoltageLevelsByDie(int device, unsigned die, unsigned domain, int* values,
                                            unsigned* count);
// Current performance level of every slot (-1 for a slot the board lacks),
// or of one domain.
QzSmlReturn qzSmlExGetPerfLevels(int device, QzSmlPerfLevelInfo* out);
QzSmlReturn qzSmlExGetPerfLevelsByDie(int device, unsigned die, QzSmlPerfLevelInfo* out);
QzSmlReturn qzSmlExGetPerfLevel(int device, unsigned domain, int* level);
QzSmlReturn qzSmlExGetPerfLevelByDie(int device, unsigned die, unsigned domain, int* level);
// Sets a domain's performance level (9 for a domain or level outside the
// board's tables; 1 on a chip family other than 1 and 2).
QzSmlReturn qzSmlExSetPerfLevel(int device, unsigned domain, unsigned level);
QzSmlReturn qzSmlExSetPerfLevelByDie(int device, unsigned die, unsigned domain, unsigned level);
// Highest usable level index of seven domains (not on chip family 1 or ISA
// 15.0 boards: 3), or of every slot (-1 where nothing was read).
QzSmlReturn qzSmlExGetDpmLevelCountInfo(int device, QzSmlDpmLevelCountInfo* out);
QzSmlReturn qzSmlExGetDpmLevelCountInfoV2(int device, QzSmlDpmLevelCountInfoV2* out);
QzSmlReturn qzSmlExGetDpmLevelCountInfoV2ByDie(int device, unsigned die, QzSmlDpmLevelCountInfoV2* out);
// Number of usable levels of one domain (9 when the driver lists none).
QzSmlReturn qzSmlExGetDpmLevelCount(int device, unsigned domain, int* count);
QzSmlReturn qzSmlExGetDpmLevelCountByDie(int device, unsigned die, unsigned domain, int* count);
// Limits a domain to the levels 0 .. maxLevel.
QzSmlReturn qzSmlExSetDpmLevelCount(int device, unsigned domain, unsigned maxLevel);
QzSmlReturn qzSmlExSetDpmLevelCountByDie(int device, unsigned die, unsigned domain, unsigned maxLevel);
// DPM interval; setting it takes domain 0 on chip family 1 and 1 on chip
// family 2 (every die for the plain member).
QzSmlReturn qzSmlExGetDpmInterval(int device, unsigned short* interval);
QzSmlReturn qzSmlExGetDpmIntervalByDie(int device, unsigned die, unsigned short* interval);
QzSmlReturn qzSmlExSetDpmInterval(int device, unsigned domain, unsigned short interval);
QzSmlReturn qzSmlExSetDpmIntervalByDie(int device, unsigned die, unsigned domain, unsigned short interval);
// Per-level counters: `counters` holds QZ_SML_DPM_COUNTERS values (signed
// 64-bit numbers handed out as their bits), `counts` QZ_SML_DPM_COUNTER_GROUPS.
QzSmlReturn qzSmlExGetDpmCounters(int device, unsigned long* counters, unsigned* counts);
QzSmlReturn qzSmlExGetDpmCountersByDie(int device, unsigned die, unsigned long* counters, unsigned* counts);
// Chooses the counted domain (every die for the plain member).
QzSmlReturn qzSmlExSetDpmCounterDomain(int device, unsigned domain);
QzSmlReturn qzSmlExSetDpmCounterDomainByDie(int device, unsigned die, unsigned domain);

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

// ---- EEPROM ----
// Board information as "<key>:<value>;" items (text: 1024 bytes).
QzSmlReturn qzSmlExGetEepromInfo(int device, char* text);
QzSmlReturn qzSmlExGetEepromInfoByDie(int device, unsigned die, char* text);
// *len in: room, out: serial length + 1 (10 when the room is smaller).
QzSmlReturn qzSmlExGetPcbaSerialNumber(int device, char* buf, unsigned* len);
QzSmlReturn qzSmlExResetEeprom(int device, unsigned value);
QzSmlReturn qzSmlExResetEepromByDie(int device, unsigned die, unsigned value);
// EEPROM event log words (C-class); *count in: room in words, out: words
// needed (10 when the room is smaller). The log is always die 0's.
QzSmlReturn qzSmlExGetEepromLog(int device, unsigned* count, unsigned* words);
QzSmlReturn qzSmlExGetEepromLogByDie(int device, unsigned die, unsigned* count, unsigned* words);
// The two record counts and up to QZ_SML_EEPROM_RECORD_COUNT records.
QzSmlReturn qzSmlExGetEepromRecords(int device, unsigned* count1, unsigned* count2,
                                    QzSmlEepromRecordInfo* records);
QzSmlReturn qzSmlExGetEepromRecordsByDie(int device, unsigned die, unsigned* count1, unsigned* count2,
                                         QzSmlEepromRecordInfo* records);
// *empty = 1 when the part is erased (the record is then left as it was).
// The plain member walks every die into the same record.
QzSmlReturn qzSmlExGetExceptionPart(int device, int* empty, QzSmlExceptionPartInfo* out);
// Device and die are checked before the pointers.
QzSmlReturn qzSmlExGetExceptionPartByDie(int device, unsigned die, int* empty, QzSmlExceptionPartInfo* out);

// ---- ECC ----
// Scrub entries of a selector (0-7); *count in: room, out: entries read.
QzSmlReturn qzSmlExGetEccScrub(int device, unsigned selector, QzSmlEccScrubInfo* items, unsigned* count);
QzSmlReturn qzSmlExGetEccScrubByDie(int device, unsigned die, unsigned selector, QzSmlEccScrubInfo* items,
                                    unsigned* count);
QzSmlReturn qzSmlExDisableEccScrub(int device);
QzSmlReturn qzSmlExDisableEccScrubByDie(int device, unsigned die);
// a in 1 .. 0x1ffff, b at most 0x3fffffe0, c in 1 .. 0x3fffffe0 (else 9).
QzSmlReturn qzSmlExEnableEccScrub(int device, unsigned a, unsigned b, unsigned c);
QzSmlReturn qzSmlExEnableEccScrubByDie(int device, unsigned die, unsigned a, unsigned b, unsigned c);
QzSmlReturn qzSmlExGetPcieAerCounters(int device, QzSmlPcieAerInfo* out);
// The device is checked before the pointer.
QzSmlReturn qzSmlExGetHbmEccEnabled(int device, int* enabled);
QzSmlReturn qzSmlExGetHbmEccEnabledByDie(int device, unsigned die, int* enabled);
QzSmlReturn qzSmlExSetHbmEccEnabled(int device, unsigned enable);
QzSmlReturn qzSmlExSetHbmEccEnabledByDie(int device, unsigned die, unsigned enable);
// The plain member sums the counters of every die.
QzSmlReturn qzSmlExGetMemoryEccCounters(int device, QzSmlMemoryEccInfo* out);
QzSmlReturn qzSmlExGetMemoryEccCountersByDie(int device, unsigned die, QzSmlMemoryEccInfo* out);

// ---- HBM ----
QzSmlReturn qzSmlExGetHbmBandwidth(int device, QzSmlHbmBandwidthInfo* out);
QzSmlReturn qzSmlExGetHbmBandwidthByDie(int device, unsigned die, QzSmlHbmBandwidthInfo* out);
QzSmlReturn qzSmlExGetHbmRatio(int device, QzSmlHbmRatioInfo* out);
// text: QZ_SML_HBM_TRAIN_STATUS_SIZE bytes.
QzSmlReturn qzSmlExGetHbmTrainStatus(int device, char* text);
QzSmlReturn qzSmlExGetHbmTrainStatusByDie(int device, unsigned die, char* text);
// text: QZ_SML_HBM_AC_TIMING_SIZE bytes (ISA 15.0 devices).
QzSmlReturn qzSmlExGetHbmAcTiming(int device, char* text);
QzSmlReturn qzSmlExGetHbmAcTimingByDie(int device, unsigned die, char* text);
// The HBM control attribute (ISA 15.0 devices, die 0).
QzSmlReturn qzSmlExGetHbmControlInfo(int device, QzSmlHbmControlInfo* out);
// text: QZ_SML_HBM_CONTROL_DUMP_SIZE bytes.
QzSmlReturn qzSmlExDumpHbmControl(int device, char* text);
// values: 1 + 2 * QZ_SML_HBM_CONTROL_MAX_ENTRIES numbers at most.
QzSmlReturn qzSmlExGetHbmControlCounters(int device, unsigned* values);
// index below the entry count (else 9).
QzSmlReturn qzSmlExSetHbmControlEntry(int device, unsigned index, uint64_t value);
QzSmlReturn qzSmlExResetHbmControl(int device);
// values: 1 + QZ_SML_HBM_CONTROL_MAX_ENTRIES numbers at most.
QzSmlReturn qzSmlExGetHbmControlValues(int device, unsigned* values);
QzSmlReturn qzSmlExClearHbmControlEntry(int device, unsigned index);
// 1 HBM (ISA 15.0), 2 (ISA 15.5 or 16), 0 otherwise.
QzSmlReturn qzSmlExGetMemoryType(int device, int* type);
// text: QZ_SML_HBM_TEMPERATURE_SIZE bytes.
QzSmlReturn qzSmlExGetHbmTemperature(int device, char* text);

// ---- memory controller ----
// text: QZ_SML_MC_AC_TIMING_SIZE bytes.
QzSmlReturn qzSmlExGetMemoryControllerAcTiming(int device, char* text);
QzSmlReturn qzSmlExGetMemoryControllerAcTimingByDie(int device, unsigned die, char* text);
// Only the low byte of value is written.
QzSmlReturn qzSmlExSetMemoryControllerControl(int device, unsigned value);
QzSmlReturn qzSmlExSetMemoryControllerControlByDie(int device, unsigned die, unsigned value);

// ---- RAS ----
QzSmlReturn qzSmlExGetRasErrorCount(int device, QzSmlRasErrorCountInfo* out);
QzSmlReturn qzSmlExGetRasErrorCountByDie(int device, unsigned die, QzSmlRasErrorCountInfo* out);
QzSmlReturn qzSmlExGetRasStatus(int device, QzSmlRasStatusInfo* out);
QzSmlReturn qzSmlExGetRasStatusByDie(int device, unsigned die, QzSmlRasStatusInfo* out);
// One line of text for the driver (a text holding a line end gives 9).
QzSmlReturn qzSmlExInjectRasError(int device, const char* block);
QzSmlReturn qzSmlExInjectRasErrorByDie(int device, unsigned die, const char* block);

// ---- fuses ----
// text: QZ_SML_FUSE_INFO_SIZE bytes.
QzSmlReturn qzSmlExGetFuseInfo(int device, char* text);
QzSmlReturn qzSmlExGetFuseInfoByDie(int device, unsigned die, char* text);
// *len in: room, out: serial length + 1 (10 when the room is smaller). The
// device is checked before the pointers.
QzSmlReturn qzSmlExGetChipSerial(int device, char* buf, unsigned* len);
QzSmlReturn qzSmlExGetChipSerialByDie(int device, unsigned die, char* buf, unsigned* len);
// out: QZ_SML_FUSE_DUMP_SIZE values.
QzSmlReturn qzSmlExDumpFuseBits(int device, int startRow, unsigned startBit, int endRow, unsigned endBit,
                                uint64_t* out);
QzSmlReturn qzSmlExDumpFuseBitsByDie(int device, unsigned die, int startRow, unsigned startBit, int endRow,
                                     unsigned endBit, uint64_t* out);
QzSmlReturn qzSmlExGetFuseCoefficients(int device, QzSmlFuseCoefficientInfo* out);
QzSmlReturn qzSmlExGetFuseCoefficientsByDie(int device, unsigned die, QzSmlFuseCoefficientInfo* out);
QzSmlReturn qzSmlExGetYcoreConfigId(int device, int* out);
QzSmlReturn qzSmlExGetYcoreConfigIdByDie(int device, unsigned die, int* out);

// ---- registers ----
// The index goes to the register service unchecked (no device lookup): an
// index without a device gives 6, a device without a layout gpu id 3, a die
// above 1 gives 7, nothing written. Call only after start-up.
// values: 1 value, or QZ_SML_BANKED_REGISTER_VALUES for a banked register;
// *count in: room in values; below that: 10 with the count needed.
QzSmlReturn qzSmlExReadRegister(unsigned device, uint32_t address, uint32_t* values, unsigned* count);
QzSmlReturn qzSmlExReadRegisterByDie(unsigned device, unsigned die, uint32_t address, uint32_t* values,
                                     unsigned* count);
// *count registers from address, 4 bytes apart.
QzSmlReturn qzSmlExReadRegisterBlock(unsigned device, uint32_t address, uint32_t* values, unsigned* count);
QzSmlReturn qzSmlExReadRegisterBlockByDie(unsigned device, unsigned die, uint32_t address, uint32_t* values,
                                          unsigned* count);
QzSmlReturn qzSmlExWriteRegister(unsigned device, uint32_t address, uint32_t value);
QzSmlReturn qzSmlExWriteRegisterByDie(unsigned device, unsigned die, uint32_t address, uint32_t value);

// ---- CXL (ISA 15.0, 15.5 and 16 devices) ----
// status: QZ_SML_CXL_STATUS_SIZE bytes, receives the text of the last
// mailbox failure ("Success" until one happens).
QzSmlReturn qzSmlExGetCxlDeviceIdentity(int device, char* status, QzSmlCxlDeviceInfo* out);
QzSmlReturn qzSmlExGetCxlPortInfo(int device, char* status, QzSmlCxlPortInfo* out);
// text: QZ_SML_CXL_DDR_INFO_SIZE bytes; status is written only on failure.
QzSmlReturn qzSmlExGetCxlDdrInfo(int device, char* status, char* text);
// out: two ints.
QzSmlReturn qzSmlExGetCxlStatus(int device, char* status, int* out);
QzSmlReturn qzSmlExGetCxlDeviceInfo(int device, char* status, QzSmlCxlDeviceInfo* out);
// out: two ints. qzSmlExReadCxlConfig is the same member under a second name.
QzSmlReturn qzSmlExGetCxlConfig(int device, char* status, int* out);
QzSmlReturn qzSmlExReadCxlConfig(int device, char* status, int* out);

// ==== end of memory and reliability ====

// ==== members: maintenance (device operations, update, MMIO window check, force flash, reset) ====

// ---- device operations ----
// Bus access on die 0 or one die: 9 for a bus text shorter than two
// characters, a text with a line end (bus and address: also a blank) or a
// field without its NUL; 3 on a virtual function.
QzSmlReturn qzSmlExReadSmbus(int device, QzSmlBusAccessInfo* request);
QzSmlReturn qzSmlExReadSmbusByDie(int device, unsigned die, QzSmlBusAccessInfo* request);
QzSmlReturn qzSmlExReadPmbus(int device, QzSmlBusAccessInfo* request);
QzSmlReturn qzSmlExReadPmbusByDie(int device, unsigned die, QzSmlBusAccessInfo* request);
QzSmlReturn qzSmlExWriteSmbus(int device, QzSmlBusAccessInfo* request);
QzSmlReturn qzSmlExWriteSmbusByDie(int device, unsigned die, QzSmlBusAccessInfo* request);
QzSmlReturn qzSmlExWritePmbus(int device, QzSmlBusAccessInfo* request);
QzSmlReturn qzSmlExWritePmbusByDie(int device, unsigned die, QzSmlBusAccessInfo* request);
// mode[0]: the switch (non-zero is on); mode + 1: a NUL-terminated text
// without a line end. The plain member sets every die.
QzSmlReturn qzSmlExSetTestMode(int device, const uint8_t* mode);
QzSmlReturn qzSmlExSetTestModeByDie(int device, unsigned die, const uint8_t* mode);
// Only the low byte of `enable` counts. Chip family 2 only (else 3).
QzSmlReturn qzSmlExSetSecurityControl(int device, unsigned enable);
QzSmlReturn qzSmlExSetSecurityControlByDie(int device, unsigned die, unsigned enable);
QzSmlReturn qzSmlExGetCtfInfo(int device, unsigned selector, QzSmlCtfInfo* info);
QzSmlReturn qzSmlExGetCtfInfoByDie(int device, unsigned die, unsigned selector, QzSmlCtfInfo* info);
// Counter kinds 0 to 5 (above: 1; kind 5 on an ISA 15.0 board: 3).
QzSmlReturn qzSmlExGetCounter(int device, unsigned kind, uint64_t* value);
QzSmlReturn qzSmlExGetCounterByDie(int device, unsigned die, unsigned kind, uint64_t* value);
QzSmlReturn qzSmlExResetCounter(int device, unsigned kind);
QzSmlReturn qzSmlExResetCounterByDie(int device, unsigned die, unsigned kind);
QzSmlReturn qzSmlExSetDidtExtParamValue(int device, unsigned value);
QzSmlReturn qzSmlExSetDidtExtParamValueByDie(int device, unsigned die, unsigned value);
// The driver's control node, for callers that send their own requests:
// 21 (and *fd = -1) when it cannot be opened; 22 when close fails.
QzSmlReturn qzSmlExOpenDeviceFile(int* fd);
QzSmlReturn qzSmlExCloseDeviceFile(int fd);

// ---- firmware and power-table update ----
// Also for an index without device object. Every die in turn; the first
// failure stops. An image the pre-update check reads must be a regular file
// (else 9).
QzSmlReturn qzSmlExUpdateFirmware(int device, QzSmlFirmwareUpdateInfo* request);
QzSmlReturn qzSmlExUpdateFirmwareByDie(int device, unsigned die, QzSmlFirmwareUpdateInfo* request);
// The driver reads the table from "<file up to .bin>-GPU<index>[-DIE1].bin";
// *status is handed to the driver and not written back.
QzSmlReturn qzSmlExUpdatePptable(int device, int timeoutSeconds, const char* file, int* status);
QzSmlReturn qzSmlExUpdatePptableWithFlags(int device, int timeoutSeconds, const char* file, unsigned flags,
                                          int* status);
QzSmlReturn qzSmlExUpdatePptableWithFlagsByDie(int device, unsigned die, int timeoutSeconds, const char* file,
                                               unsigned flags, int* status);
// Without the pre-update checks; *status receives the driver's status byte.
QzSmlReturn qzSmlExUpdateFirmwareImage(int device, int timeoutSeconds, const char* file, int flags, int* status);
QzSmlReturn qzSmlExUpdateFirmwareImageByDie(int device, unsigned die, int timeoutSeconds, const char* file,
                                            int flags, int* status);
QzSmlReturn qzSmlExSetUpdateFw(int device, unsigned value);
QzSmlReturn qzSmlExSetUpdateFwByDie(int device, unsigned die, unsigned value);
QzSmlReturn qzSmlExIsSriovSupported(int device, int* supported);
QzSmlReturn qzSmlExGetSriovTotalVfs(int device, unsigned* count);

// ---- power table ----
// buf holds 8192 bytes: "label:value;" items, cut and terminated.
QzSmlReturn qzSmlExDumpPptable(int device, void* buf);
QzSmlReturn qzSmlExDumpPptableByDie(int device, unsigned die, void* buf);
QzSmlReturn qzSmlExResetPptable(int device);
QzSmlReturn qzSmlExResetPptableByDie(int device, unsigned die);
// Installs the file as "/lib/firmware/pptable.bin" (replaced whole, never
// half written) and asks the driver to load it. Only a regular file is
// taken: anything else (a FIFO, a device, a folder) gives 9, writing nothing.
QzSmlReturn qzSmlExInstallPptable(int device, const char* file);
QzSmlReturn qzSmlExInstallPptableByDie(int device, unsigned die, const char* file);

// ---- force flash ----
// Rewrites the first 2 MiB of the serial flash of a present board that has
// no device object and whose PCI power state cannot be read. *stage is
// written only on failure (QZ_SML_FLASH_STAGE_...). An image that is no
// regular file of 2 MiB at least cannot be read: 9, stage 1.
QzSmlReturn qzSmlExForceFlash(int device, const char* image, int* stage);

// ---- reset ----
// Warm reset of the whole board (also without device object); waits until
// the driver's layout nodes are back (1 when they stop changing for 60 s).
QzSmlReturn qzSmlExForceWarmReset(int device);
QzSmlReturn qzSmlExForceWarmResetIgnoreBusy(int device);
// Function-level reset: 20 while one is still pending.
QzSmlReturn qzSmlExTriggerFlr(int device);
QzSmlReturn qzSmlExTriggerVfFlr(int device);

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
