#include "text/packet_record.hpp"
#include "override/pxp_override.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using scanlib::packet_id;
using scanlib::packet_record;
using texts = std::vector<std::string>;

texts fields_of(packet_id id, std::vector<std::uint32_t> body)
{
    packet_record r;
    r.id = id.id;
    r.version = id.version;
    r.assign(std::move(body));
    return scanlib::packet_text_fields(id, r);
}

TEST(PacketTextFields, AreTheFlatValuesWithoutBlanksAndQuotes)
{
    const float two_and_half = 2.5f;
    std::uint32_t bits;
    std::memcpy(&bits, &two_and_half, 4);
    // units: a float, two integers, a float.
    EXPECT_EQ(fields_of({2, 0}, {bits, 7, 8, 0}),
              (texts{"2.5000000000000000e+00", "7", "8", "0.0000000000000000e+00"}));
    // header_device: two 16-bit values and two character arrays, one with a blank.
    std::vector<std::uint32_t> device(21, 0);
    device[0] = 5 | 6u << 16;
    std::memcpy(&device[1], "AB CD", 5);
    EXPECT_EQ(fields_of({111, 0}, device), (texts{"5", "6", "ABCD", ""}));
    // receiver_geometry: one value alone.
    EXPECT_EQ(fields_of({147, 0}, {0}).size(), 1u);
    // frame_stop has no fields: its id and version stand in.
    EXPECT_EQ(fields_of({15, 0}, {}), (texts{"15", "0"}));
}

TEST(QuoteContentValue, QuotesWhatDoesNotReadAsANumber)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1234", "1234"}, {"-2.5e3", "-2.5e3"}, {"nan", "nan"},     {"inf", "inf"},
        {"abc", "\"abc\""}, {"", "\"\""},       {"1 2", "\"1 2\""}, {"12x", "\"12x\""},
    };
    for (const auto& [value, quoted] : cases)
        EXPECT_EQ(scanlib::quote_content_value(value), quoted) << value;
}

} // namespace
