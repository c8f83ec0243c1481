// Arbitrary text read as the JSON form of a scan-mechanism model, the model type
// chosen by the first byte. Bad text may end in the property tree's errors (all
// std::runtime_error) or the errors of preparing the model (scanlib_exception,
// std::runtime_error). A model that reads must write
// JSON that reads back, into a fresh model of its type, to the same model: the
// same JSON written again. Anything else is a finding.

#include "exceptions.hpp"
#include "fuzz_support.hpp"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace scanlib;

namespace {

// The beam vectors and the prepared default model, as the point-cloud engine has them.
struct engine_base {
    vector3 origin;
    vector3 direction;
    scanmech base{&origin, &direction};

    engine_base()
    {
        base.line_circle_count = 3600;
        base.frame_circle_count = 7200;
        base.range_unit = 0.00025;
        base.prepare();
    }
};

std::string json_of(const scanmech& model)
{
    std::ostringstream out;
    out << model;
    return out.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static engine_base fixture;
    const unsigned kind = data[0];
    const auto model = fuzz_support::fresh_model(kind, fixture.base);
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
        in >> *model;
    } catch (const std::runtime_error&) {
        return 0;
    } catch (const scanlib_exception&) {
        return 0;
    }

    const std::string written = json_of(*model);
    const auto copy = fuzz_support::fresh_model(kind, fixture.base);
    try {
        std::istringstream in(written);
        in >> *copy;
    } catch (const std::exception& e) {
        fuzz_support::wrong_result(std::string("the written JSON does not read back: ") +
                                   e.what() + "\n" + written);
    }
    if (json_of(*copy) != written)
        fuzz_support::wrong_result("the model read back writes other JSON:\n" + written +
                                   "\n---\n" + json_of(*copy));
    return 0;
}
