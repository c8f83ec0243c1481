// Every packet type, over bodies of every length around its layout's size: the
// text has one value per field, array element and sequence element field, and no
// read leaves the body (the bodies are exact heap blocks, checked by ASan).

#include "packets/views.hpp"
#include "text_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>

using namespace scanlib;
using namespace scanlib::text_test;

namespace {

// These are the characters that the separator and bracket counts below look for.
bool punctuation(std::uint32_t byte)
{
    return std::string_view(",[]{}\"").find(static_cast<char>(byte)) != std::string_view::npos;
}

// This clears the top bit of one 8-bit character when it is punctuation. Every punctuation byte is
// below 0x80, so the flipped byte can never be punctuation again. A character that would run past
// the body's end is left alone, because the test also builds bodies shorter than the layout.
void clean_character(std::vector<std::uint32_t>& body, std::uint64_t bit)
{
    if (bit + 8 > 32 * body.size())
        return;
    const auto b = static_cast<std::uint32_t>(bit);
    const std::uint8_t c = get_bits<8>(body.data(), b);
    if (punctuation(c))
        put_bits<8>(c ^ 0x80u, body.data(), b);
}

// Random words whose characters are none of the text form's punctuation, so that
// counting separators and brackets counts fields.
std::vector<std::uint32_t> random_body(const layout_info& layout, std::size_t words,
                                       std::mt19937& rng)
{
    std::vector<std::uint32_t> body(words);
    for (std::uint32_t& w : body) {
        w = static_cast<std::uint32_t>(rng());
        // This pass cleans each byte at a byte boundary of its word.
        for (unsigned shift = 0; shift < 32; shift += 8)
            if (punctuation((w >> shift) & 0xFFu))
                w ^= 0x80u << shift;
    }
    // A character field whose bit is not a multiple of 8 reads across two cleaned bytes, and those
    // can still spell punctuation. So each character is checked again where its field puts it.
    for (const field_info& f : layout.fields)
        if (f.kind == field_kind::c)
            for (std::uint32_t j = 0; j < f.values(); ++j)
                clean_character(body, f.bit + 8u * j);
    // This runs over every element start that still lies inside the body, for however many
    // elements the random length holds.
    if (layout.kind == layout_kind::sequence)
        for (std::uint64_t e = layout.fixed_bits; e < 32 * body.size(); e += layout.element_bits)
            for (const field_info& f : layout.elements)
                if (f.kind == field_kind::c)
                    clean_character(body, e + f.bit);
    return body;
}

std::size_t count(std::string_view text, std::string_view what)
{
    std::size_t n = 0;
    // The search resumes one past each hit. For ", " and the single characters used here, no two
    // hits can overlap.
    for (std::size_t p = text.find(what); p != std::string_view::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

struct expected_text {
    std::size_t values = 0;    // ", " separators in the flat form
    std::size_t brackets = 0;  // "[" in the normal form
    std::size_t elements = 0;  // "{" in the normal form
    std::size_t quotes = 0;    // '"' in either form
};

// What a body of `words` words holds by the layout's table rows.
expected_text expect(const layout_info& layout, const std::vector<std::uint32_t>& body)
{
    expected_text e;
    for (const field_info& f : layout.fields) {
        // A character array prints as one quoted value. Any other field prints one value per array
        // element, and an array adds one bracket.
        if (f.kind == field_kind::c && f.count > 0) {
            ++e.values;
            e.quotes += 2;
        } else {
            e.values += f.values();
            e.brackets += f.count > 0;
        }
    }
    const std::int64_t bits = 32 * static_cast<std::int64_t>(body.size());
    if (layout.kind == layout_kind::sequence) {
        // Integer division drops a partial element. For example, fixed_bits 40, element_bits 24
        // and 4 words give (128 - 40) / 24 = 3 elements.
        const auto n = static_cast<std::size_t>((bits - layout.fixed_bits) / layout.element_bits);
        // Even a sequence with no elements still prints one separator.
        e.values += std::max<std::size_t>(1, n * layout.elements.size());
        ++e.brackets;
        e.elements = n;
    } else if (layout.kind == layout_kind::utf8seq) {
        std::size_t length = 0;
        // The text starts after the first word and ends at the first NUL or at the body's end. An
        // empty text still counts as one value.
        const auto* chars = reinterpret_cast<const unsigned char*>(body.data() + 1);
        while (length < 4 * (body.size() - 1) && chars[length] != 0)
            ++length;
        e.values += std::max<std::size_t>(1, length);
    }
    return e;
}

std::size_t min_words(const layout_info& layout)
{
    const std::size_t fixed = (layout.fixed_bits + 31) / 32;
    // A utf8seq body needs its first word plus one word of text. Other layouts need their fixed
    // bits rounded up to whole words, so 33 bits give 2 words.
    return layout.kind == layout_kind::utf8seq ? 2 : fixed;
}

} // namespace

TEST(EveryPacketText, OneValuePerFieldAndNoReadPastTheBody)
{
    std::mt19937 rng(20261214);
    std::set<int> layouts_seen;
    for (packet_index index = 1; index < packet_catalogue_size; ++index) {
        const int l = packet_layouts[static_cast<std::size_t>(index)].layout;
        const layout_info& layout = layout_table[l];
        if (layout.kind == layout_kind::empty)
            continue;
        layouts_seen.insert(l);
        SCOPED_TRACE(packet_catalogue[index].name);

        const std::size_t need = min_words(layout);
        std::size_t most = need + 2;
        if (layout.kind == layout_kind::sequence)
            most = (layout.fixed_bits + 3 * layout.element_bits + 31) / 32 + 1;
        // The loop starts two words short of the minimum, never below zero, so that too-short
        // bodies are tested as well.
        for (std::size_t words = need >= 2 ? need - 2 : 0; words <= most; ++words) {
            SCOPED_TRACE(words);
            const std::vector<std::uint32_t> body = random_body(layout, words, rng);
            // A body too short for its layout must throw before anything is written.
            if (words < need) {
                std::ostringstream os;
                const auto& entry = packet_catalogue[index];
                EXPECT_THROW(write_packet_text(body.data(), body.data() + words, entry.id,
                                               entry.version, os),
                             std::range_error);
                EXPECT_EQ(os.str(), "");
                // the same through an exact heap block
                EXPECT_THROW(body_text(index, body), std::range_error);
                continue;
            }
            const expected_text e = expect(layout, body);
            const std::string normal = body_text(index, body);
            const std::string flat = flat_text(index, body);
            EXPECT_EQ(count(flat, ", "), e.values);
            EXPECT_EQ(count(normal, "["), e.brackets);
            EXPECT_EQ(count(normal, "{"), e.elements);
            EXPECT_EQ(count(normal, "\""), e.quotes);
            EXPECT_EQ(count(flat, "\""), e.quotes);
            // The flat form carries no brackets or braces at all; only the ", " separators mark
            // its values.
            EXPECT_EQ(count(flat, "["), 0u);
            EXPECT_EQ(count(flat, "{"), 0u);
        }
    }
    EXPECT_EQ(layouts_seen.size(), 235u);
}
