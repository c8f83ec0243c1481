#include "pxp_override.hpp"

#include <stdexcept>

namespace scanlib {

// Override files cannot be applied yet: refuse loudly rather than import the scan
// without the corrections its override file asks for.
void apply_pxp_override(std::shared_ptr<basic_rconnection>, std::shared_ptr<basic_wconnection>,
                        const std::string&)
{
    throw std::runtime_error("apply_pxp_override: override files are not supported yet");
}

} // namespace scanlib
