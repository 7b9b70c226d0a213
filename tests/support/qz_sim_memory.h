// Reply files of the memory and reliability attributes, built from what the
// simulated hardware holds: an EEPROM image, fuse rows, a register map and a
// DOE mailbox response. The machine writers (qz_sim_files_memory.cpp) and
// the tests use them.
#ifndef QZ_TESTS_SUPPORT_QZ_SIM_MEMORY_H
#define QZ_TESTS_SUPPORT_QZ_SIM_MEMORY_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qztest {

// ---- EEPROM ("reade2prom") ----
// Byte address to byte; bytes not in the image read as erased (0xff).
using SimEepromImage = std::map<uint32_t, uint8_t>;
// Puts a little-endian dword into the image.
void PutEepromDword(SimEepromImage& image, uint32_t address, uint32_t value);
// The n-th log word of a simulated log (block j, word k): 0x5a000000 | j << 8 | k.
uint32_t SimLogWord(unsigned block, unsigned word);
// A log of `blocks` full blocks and a partial block of `partial` words.
void PutEepromLog(SimEepromImage& image, unsigned blocks, unsigned partial);
// Record counts and min(count1 + count2, 20) records; record i's dword w
// (0 to 8) is SimRecordDword(i, w).
uint32_t SimRecordDword(unsigned record, unsigned dword);
void PutEepromRecords(SimEepromImage& image, uint32_t count1, uint32_t count2);
// The image of every builder board: 2 full log blocks and 5 words, record
// counts 15 and 9.
SimEepromImage DefaultEepromImage();
// Reply blocks for every 4-aligned address the image touches: a byte read
// ("<addr> 1") and a dword read ("<addr> 4").
std::string EepromReplies(const SimEepromImage& image);

// ---- fuses ("fusedump") ----
// Row number to its 32-bit value; rows not given read 0.
using SimFuseRows = std::map<int, uint32_t>;
using SimFuseRequest = std::array<int, 4>;  // start row, start bit, end row, end bit
// The bits of a request, lowest position first.
uint64_t FuseBits(const SimFuseRows& rows, const SimFuseRequest& request);
// The requests of the calibration coefficients (rows 764, 774 to 803).
std::vector<SimFuseRequest> CoefficientRequests();
// Reply blocks for the coefficient requests and `extra` ones.
std::string FuseReplies(const SimFuseRows& rows, const std::vector<SimFuseRequest>& extra = {});
SimFuseRows DefaultFuseRows();

// ---- registers (debugfs "reg_dump", a PCI folder's "regdump") ----
// Reply blocks: a read of each address ("0x%08x") answers
// "0x<addr>: val 0x<value>"; "> *" acknowledges every other write (so a read
// of an address not in the map finds no "val ").
std::string RegisterReplies(const std::map<uint32_t, uint32_t>& registers);
std::map<uint32_t, uint32_t> DefaultRegisters();

// ---- CXL mailbox ("readqzmesmbus") ----
// A response object of `length` bytes: vendor 0x1b00, length in dwords,
// opcode, sub-opcode, status 0; the payload is left 0.
std::vector<uint8_t> DoeResponse(uint8_t opcode, uint8_t subOpcode, size_t length);
// Reply blocks of the bridge: the status dword (offset 0x10) and the
// response dwords (offsets 0x2000 ...).
std::string DoeReplies(const std::vector<uint8_t>& response, uint32_t status = 0x80000000u);
// The identity response of every ISA 15.0/15.5/16 builder board.
std::vector<uint8_t> DefaultIdentityResponse();

}  // namespace qztest

#endif
