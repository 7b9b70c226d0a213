// GPU slicing (sGPU): a board that the driver has put into "sgpu" mode is
// divided into slices, each with its own VRAM quota, scheduling quota and
// priority, alias and layout node.
//
// The files lie in the board's PCI device folder P: P/model (the mode),
// P/sgpu/ (pool files) and P/sgpu/sgpu<N>/ (one folder per slice); per-slice
// statistics lie in the die-0 attribute folder, smi/sgpu<N>/.
//
// Every operation but GetSgpuMode, SetSgpuMode and GetSgpuCount first checks
// the mode: its failure code, or 3 when the board is not in sGPU mode. A
// virtual function, or a board without "model", answers 3 to the mode pair.
// Writes put the value in decimal and a line end into the file (4 when it
// cannot be opened, 5 when the write fails); reads of one number take the
// first line (4 unreadable or not a number, 3 "not support").
#ifndef QZSML_MAINTENANCE_QZ_SLICE_GPU_H
#define QZSML_MAINTENANCE_QZ_SLICE_GPU_H

#include <string>

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzSliceGpu {
 public:
  QzSliceGpu() = default;
  virtual ~QzSliceGpu() = default;

  // 1 in sGPU mode, else 0.
  virtual QzSmlReturn GetSgpuMode(IQzDevice* device, int* mode);
  // Writes "native" for 0, "sgpu" for any other mode.
  virtual QzSmlReturn SetSgpuMode(IQzDevice* device, unsigned mode);
  // Creates a slice at the lowest index that no slice folder has and sets its
  // scheduling quota; a slice whose quota cannot be set is removed again.
  // The whole sequence holds the board's slice-creation lock.
  virtual QzSmlReturn CreateSgpu(IQzDevice* device, unsigned vramQuota, unsigned schedQuota, unsigned* index);
  virtual QzSmlReturn RemoveSgpu(IQzDevice* device, unsigned index);
  virtual QzSmlReturn SetSgpuVramQuota(IQzDevice* device, unsigned index, unsigned value);
  virtual QzSmlReturn SetSgpuSchedQuota(IQzDevice* device, unsigned index, unsigned value);
  // 3 when the slice's "node_id" cannot be read, 4 when one of its numbers
  // cannot; the record is zeroed first.
  virtual QzSmlReturn GetSgpuInfo(IQzDevice* device, unsigned index, QzSmlSgpuInfo* out);
  virtual QzSmlReturn SetSgpuOnline(IQzDevice* device, unsigned index, unsigned value);
  // "active" of the slice's layout node.
  virtual QzSmlReturn GetSgpuActiveState(IQzDevice* device, unsigned index, int* active);
  // Number of slices (not a code): 16 minus "available_devcnt" slice folders
  // are looked for, and those whose "gpu_id" reads are counted. 0 when the
  // board has no readable "available_devcnt".
  virtual int GetSgpuCount(IQzDevice* device);
  // Reads the available VRAM, the available scheduling quota, then the total
  // VRAM; the first failure stops with 4.
  virtual QzSmlReturn GetSgpuPoolQuota(IQzDevice* device, QzSmlSgpuPoolInfo* out);
  // Statistics: 3 when the slice's statistics folder is missing.
  virtual QzSmlReturn GetSgpuUtilization(IQzDevice* device, unsigned index, unsigned* out);
  virtual QzSmlReturn GetSgpuMemoryInfo(IQzDevice* device, unsigned index, QzSmlSgpuMemoryInfo* out);
  virtual QzSmlReturn GetSgpuSchedTimeslice(IQzDevice* device, unsigned* value);
  virtual QzSmlReturn SetSgpuSchedTimeslice(IQzDevice* device, unsigned value);
  virtual QzSmlReturn GetSgpuSchedClass(IQzDevice* device, unsigned* value);
  virtual QzSmlReturn SetSgpuSchedClass(IQzDevice* device, unsigned value);
  // First line of the slice's "alias". *len becomes its length + 1; the
  // text is copied only when it fits (else 10). A failed read gives 4 and an
  // empty text.
  virtual QzSmlReturn GetSgpuAlias(IQzDevice* device, unsigned index, char* buf, unsigned* len);
  // 9 for a text holding a line end.
  virtual QzSmlReturn SetSgpuAlias(IQzDevice* device, unsigned index, const char* alias);
  // The text after "id=" up to the next ';' on the first line of
  // "annotations" that holds "id="; "" and 0 when none does. *len becomes
  // the id's length + 1; a buffer that is too small gets the id cut to fit,
  // and 10.
  virtual QzSmlReturn GetSgpuAnnotationId(IQzDevice* device, unsigned index, char* buf, unsigned* len);
  // The decimal number after the colon of each "overrun" line. *count in:
  // capacity, out: number of lines; 10 when they do not all fit.
  virtual QzSmlReturn GetSgpuOverrun(IQzDevice* device, unsigned index, int* values, unsigned* count);
  virtual QzSmlReturn GetSgpuGpuId(IQzDevice* device, unsigned index, unsigned* gpuId);

 private:
  // 0 in sGPU mode; the mode's failure, or 3.
  QzSmlReturn CheckSgpuMode(IQzDevice* device);
  // The mode check, then one value written to, or one number read from, a
  // slice or pool file.
  QzSmlReturn WriteChecked(IQzDevice* device, const std::string& path, const std::string& value);
  QzSmlReturn ReadChecked(IQzDevice* device, const std::string& path, unsigned* value);
};

}  // namespace qzsml

#endif
