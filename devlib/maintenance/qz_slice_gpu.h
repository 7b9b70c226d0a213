// GPU slicing service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_SLICE_GPU_H
#define QZSML_MAINTENANCE_QZ_SLICE_GPU_H

namespace qzsml {

class QzSliceGpu {
 public:
  virtual ~QzSliceGpu() = default;
};

}  // namespace qzsml

#endif
