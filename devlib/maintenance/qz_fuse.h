// Fuse service: the driver's fuse information, the chip serial number, fuse
// bit dumps, the calibration coefficients of fuse rows 774 to 803, and the
// compute-core configuration id read from a chip register.
#ifndef QZSML_MAINTENANCE_QZ_FUSE_H
#define QZSML_MAINTENANCE_QZ_FUSE_H

#include <cstdint>
#include <string>

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzFuse {
 public:
  virtual ~QzFuse() = default;

  virtual QzSmlReturn GetFuseInfo(const IQzDevice& device, char* text);
  // "<key>:<value>;" list of "showfuseinfo" with the chip serial decoded,
  // at most 4096 bytes.
  virtual QzSmlReturn GetFuseInfoOnDie(const IQzDevice& device, unsigned die, char* text);
  virtual QzSmlReturn GetChipSerial(const IQzDevice& device, char* buf, unsigned* len);
  // *len in: room, out: length + 1 (10 when the room was smaller).
  virtual QzSmlReturn GetChipSerialOnDie(const IQzDevice& device, unsigned die, char* buf, unsigned* len);
  virtual QzSmlReturn DumpFuseBits(const IQzDevice& device, int startRow, unsigned startBit, int endRow,
                                   unsigned endBit, uint64_t* out);
  // out holds QZ_SML_FUSE_DUMP_SIZE values: the low half of out[0] the
  // number of 64-bit pieces, then the pieces (at most 40).
  virtual QzSmlReturn DumpFuseBitsOnDie(const IQzDevice& device, unsigned die, int startRow, unsigned startBit,
                                        int endRow, unsigned endBit, uint64_t* out);
  virtual QzSmlReturn GetFuseCoefficients(const IQzDevice& device, QzSmlFuseCoefficientInfo* out);
  virtual QzSmlReturn GetFuseCoefficientsOnDie(const IQzDevice& device, unsigned die,
                                               QzSmlFuseCoefficientInfo* out);
  virtual QzSmlReturn GetYcoreConfigId(const IQzDevice& device, int* out);
  virtual QzSmlReturn GetYcoreConfigIdOnDie(const IQzDevice& device, unsigned die, int* out);
};

namespace fuse {
// "<6 characters>_<b>_<c>_<e>" of a "chip serial:" value of nine hex fields
// joined by "-"; fewer fields give the value unchanged. A field that is not
// a hex number throws 3 ("not support" in it) or 4.
std::string DecodeChipSerial(const std::string& value);
// The sign rule of the coefficients' f1 and f4: 0x8000 and above turn
// negative.
int32_t SignedHalfRow(uint32_t value);
}  // namespace fuse

}  // namespace qzsml

#endif
