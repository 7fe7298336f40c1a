// Builds without the recognition engine library: no template ever loads.

#include "ocr/DocOCR.h"

namespace tsl {

std::unique_ptr<IOcrEngineHolder> CreateEngineHolder(const std::string&) { return nullptr; }

} // namespace tsl
