/*
 * Gives column readers that need no per-row preparation an empty step.
 */
#include "runtime/database/OVDBAbstractExtractor.h"

namespace ov {
namespace db {

OVDBAbstractExtractor::~OVDBAbstractExtractor() = default;

void OVDBAbstractExtractor::prepareStep(int64_t) {}

}  // namespace db
}  // namespace ov
