/*
 * Tests packet identity text in both forms. The normal form is a name followed by (id.version),
 * and the flat form is "id, version". Each write or successful read records the identity's numbers
 * in iword slots of the stream. A failed read leaves both the target and those slots as they were.
 * A write restores the caller's format settings, even when the stream throws.
 */
#include "text/packet_id_text.hpp"
#include "text/format_slots.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

using namespace scanlib;

namespace {

// These are the three slots that an identity's read or write sets, gathered into one value for
// comparison.
struct slots {
    long id;
    long version;
    long raw;
    friend bool operator==(const slots&, const slots&) = default;
};

slots slots_of(std::ios_base& s)
{
    return {s.iword(packet_id_iword), s.iword(packet_version_iword), s.iword(raw_body_iword)};
}

void preset(std::ios_base& s)
{
    // The preset values are nonzero and distinct, so any change to a slot, and any slot left
    // untouched, shows in a comparison.
    s.iword(packet_id_iword) = 77;
    s.iword(packet_version_iword) = 88;
    s.iword(raw_body_iword) = 5;
}

constexpr slots preset_slots{77, 88, 5};

} // namespace

TEST(PacketIdText, WritesBothFormsAndRecordsTheNumbers)
{
    struct row {
        packet_id id;
        const char* normal;
        const char* flat_form;
    };
    // Ids missing from the catalogue print as unknown. The last row holds an id at the 32-bit
    // maximum and a version above 16 bits.
    const row rows[] = {
        {{1, 0}, "header (1.0)", "1, 0"},
        {{116, 3}, "unknown (116.3)", "116, 3"},
        {{5, 7}, "scan_rect_fov_1 (5.7)", "5, 7"},
        {{65226, 0}, "datagram_separator (65226.0)", "65226, 0"},
        {{4294967295u, 65536}, "unknown (4294967295.65536)", "4294967295, 65536"},
    };
    for (const row& r : rows) {
        for (const bool use_flat : {false, true}) {
            std::ostringstream os;
            preset(os);
            if (use_flat)
                os << flat;
            // Whatever base and precision the caller left, numbers come out in decimal
            // and the caller's settings come back.
            os << std::hex << std::uppercase << std::showbase << std::setprecision(3);
            const auto flags = os.flags();
            os << r.id;
            EXPECT_EQ(os.str(), use_flat ? r.flat_form : r.normal);
            // A write records the id and version but leaves the raw body slot at its preset 5.
            EXPECT_EQ(slots_of(os), (slots{static_cast<long>(r.id.id),
                                           static_cast<long>(r.id.version), 5}));
            EXPECT_EQ(os.flags(), flags);
            EXPECT_EQ(os.precision(), 3);
        }
    }
}

// flat sets bit 0 of the stream's flags slot and keeps its other bits; the numbers
// that identities record, written or read, go to slots of their own, so a stream
// keeps its form from one identity to the next.
TEST(PacketIdText, AStreamKeepsItsFormAcrossTheIdentitiesItWritesAndReads)
{
    std::stringstream flat_stream;
    flat_stream.iword(format_flags_iword) = 4;
    flat_stream << flat << flat;
    EXPECT_EQ(flat_stream.iword(format_flags_iword), 5);
    // Both numbers even: a flags slot shared with either would lose bit 0.
    flat_stream << packet_id{65226, 0} << '\n';
    packet_id id;
    flat_stream >> id;
    EXPECT_EQ(id, (packet_id{65226, 0}));
    flat_stream << packet_id{1, 0};
    EXPECT_EQ(flat_stream.str(), "65226, 0\n1, 0");

    // Other bits without bit 0 are the normal form; reading "unknown" sets the raw
    // body slot, which a shared flags slot would take for flat.
    std::stringstream normal("unknown (1.0)\n");
    normal.iword(format_flags_iword) = 4;
    normal >> id;
    EXPECT_EQ(normal.iword(raw_body_iword), 1);
    normal.seekp(0, std::ios_base::end);
    normal << packet_id{1, 0};
    EXPECT_EQ(normal.str(), "unknown (1.0)\nheader (1.0)");
    EXPECT_EQ(normal.iword(format_flags_iword), 4);
}

TEST(PacketIdText, WritesNothingToAStreamThatIsNotGood)
{
    // eofbit alone also makes the stream not good, so nothing is written.
    for (const auto state : {std::ios_base::failbit, std::ios_base::badbit, std::ios_base::eofbit}) {
        std::ostringstream os;
        preset(os);
        os.setstate(state);
        os << packet_id{1, 0};
        EXPECT_EQ(os.str(), "");
        EXPECT_EQ(slots_of(os), preset_slots);
    }
}

namespace {
// A buffer that refuses every character by throwing, to reach the writer with an
// exception in the middle of its output.
struct throwing_buffer : std::streambuf {
    int_type overflow(int_type) override { throw std::runtime_error("device full"); }
    std::streamsize xsputn(const char*, std::streamsize) override
    {
        throw std::runtime_error("device full");
    }
};
} // namespace

TEST(PacketIdText, AnExceptionFromTheStreamLeavesItsFormatAsItWas)
{
    throwing_buffer buffer;
    std::ostream os(&buffer);
    // With badbit in exceptions(), the error thrown by the buffer reaches the caller instead of
    // only setting badbit.
    os.exceptions(std::ios_base::badbit);
    os << std::hex << std::setprecision(4);
    const auto flags = os.flags();
    EXPECT_THROW(os << (packet_id{1, 0}), std::runtime_error);
    EXPECT_EQ(os.flags(), flags);
    EXPECT_EQ(os.precision(), 4);
}

TEST(PacketIdText, ReadsBothFormsOrFailsLeavingTargetAndSlots)
{
    struct row {
        const char* input;
        bool flat_form;
        bool ok;
        packet_id result; // when ok
        slots after;      // when ok
    };
    // The normal form needs a space before '(', an exact lower-case name that matches the numbers,
    // and a '.' between them, though spaces may surround each part. "unknown" with an id the
    // catalogue lists reads as {0, 0} and sets the raw slot to 1. An unlisted id reads as itself.
    // The flat form takes no names and fails when nothing follows the version, but it accepts a
    // line end or a comma there.
    const row rows[] = {
        {"header (1.0)", false, true, {1, 0}, {1, 0, 0}},
        {"  header ( 1 . 0 )  ", false, true, {1, 0}, {1, 0, 0}},
        {"header\t(1.0)\n", false, true, {1, 0}, {1, 0, 0}},
        {"header(1.0)", false, false, {}, {}},
        {"Header (1.0)", false, false, {}, {}},
        {"units_1 (2.0)", false, false, {}, {}},
        {"header [1.0]", false, false, {}, {}},
        {"header (1,0)", false, false, {}, {}},
        {"header (1.0", false, false, {}, {}},
        {"header (x.0)", false, false, {}, {}},
        {"header", false, false, {}, {}},
        {"", false, false, {}, {}},
        {"   ", false, false, {}, {}},
        {"unknown (1.0)", false, true, {0, 0}, {1, 0, 1}},
        {"unknown (116.3)", false, true, {116, 3}, {116, 3, 0}},
        {"scan_rect_fov_1 (5.7)", false, true, {5, 7}, {5, 7, 0}},
        {"scan_rect_fov (5.7)", false, false, {}, {}},
        {"datagram_separator (65226.12)", false, true, {65226, 12}, {65226, 12, 0}},
        {"1, 0\n", true, true, {1, 0}, {1, 0, 0}},
        {"1, 0", true, false, {}, {}},
        {"116 , 3,", true, true, {116, 3}, {116, 3, 0}},
        {"1 0\n", true, false, {}, {}},
        {"1,\n0\n", true, true, {1, 0}, {1, 0, 0}},
        {"header (1.0)\n", true, false, {}, {}},
    };
    for (const row& r : rows) {
        std::istringstream in(r.input);
        preset(in);
        if (r.flat_form)
            in >> flat;
        // The target starts at values no successful read in the table can give, so a failed read
        // that still wrote to it would show.
        packet_id target{42, 43};
        in >> target;
        EXPECT_EQ(!in.fail(), r.ok) << '"' << r.input << '"';
        if (r.ok) {
            EXPECT_EQ(target, r.result) << r.input;
            EXPECT_EQ(slots_of(in), r.after) << r.input;
        } else {
            EXPECT_EQ(target, (packet_id{42, 43})) << r.input;
            EXPECT_EQ(slots_of(in), preset_slots) << r.input;
        }
    }
}

TEST(PacketIdText, ReadingStopsAfterTheIdentityAndNotOnAFailedStream)
{
    std::istringstream in("1, 0, 5\n");
    in >> flat;
    packet_id id;
    in >> id;
    ASSERT_TRUE(in.good());
    std::string rest;
    std::getline(in, rest);
    // The reader stops right after the version: the comma that follows it is left in the stream.
    EXPECT_EQ(rest, ", 5");

    std::istringstream failed("header (1.0)");
    preset(failed);
    failed.setstate(std::ios_base::failbit);
    packet_id untouched{42, 43};
    failed >> untouched;
    EXPECT_EQ(untouched, (packet_id{42, 43}));
    EXPECT_EQ(slots_of(failed), preset_slots);
    failed.clear();
    // The failed read consumed nothing, so the first character is still there once the state is
    // cleared.
    EXPECT_EQ(failed.get(), 'h');
}

TEST(PacketIdText, WrittenTextReadsBack)
{
    // The loop starts at index 0, so every catalogue entry must read back from both forms.
    for (packet_index i = 0; i < packet_catalogue_size; ++i) {
        const auto& e = packet_catalogue[static_cast<std::size_t>(i)];
        for (const bool use_flat : {false, true}) {
            std::stringstream s;
            if (use_flat)
                s << flat;
            s << packet_id{e.id, e.version} << '\n';
            packet_id back{42, 43};
            s >> back;
            EXPECT_EQ(back, (packet_id{e.id, e.version})) << e.name;
        }
    }
}
