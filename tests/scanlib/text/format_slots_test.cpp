/*
 * Checks the iword slots that the text format keeps on a stream. The four slot indices are
 * distinct, a fresh stream reads zero in each, and flat sets bit 0 of the flags slot on that
 * stream only.
 */
#include "text/format_slots.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace scanlib;

TEST(FormatSlots, FreshStreamReadsDefaults)
{
    std::ostringstream s;
    EXPECT_FALSE(is_flat(s));
    EXPECT_EQ(s.iword(packet_id_iword), 0);
    EXPECT_EQ(s.iword(packet_version_iword), 0);
    EXPECT_EQ(s.iword(raw_body_iword), 0);
    const std::set<int> slots{packet_id_iword, packet_version_iword, raw_body_iword,
                              format_flags_iword};
    EXPECT_EQ(slots.size(), 4u);
}

TEST(FormatSlots, FlatSetsOnlyBitZeroOfItsOwnStream)
{
    std::ostringstream a, b;
    a.iword(format_flags_iword) = 4;
    a << flat << flat;
    EXPECT_TRUE(is_flat(a));
    // Bit 2, set beforehand, survives, and a second flat changes nothing: 4 becomes 5.
    EXPECT_EQ(a.iword(format_flags_iword), 5);
    EXPECT_FALSE(is_flat(b));
    std::istringstream in("x");
    in >> flat;
    EXPECT_TRUE(is_flat(in));
    EXPECT_EQ(in.iword(format_flags_iword), 1);
}
