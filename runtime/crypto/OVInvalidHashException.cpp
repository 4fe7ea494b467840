#include "runtime/crypto/OVInvalidHashException.h"

namespace ov {
namespace crypto {

OV_IMPLEMENT_EXCEPTION(OVInvalidHashException, ::ov::OVException, "OVInvalidHashException")

}  // namespace crypto
}  // namespace ov
