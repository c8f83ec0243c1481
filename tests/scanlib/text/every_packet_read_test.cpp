// Every packet type read back from the text it prints: a body with random values in
// every field, written and read in the normal and the flat form, gives the same
// words; sequences take the elements of their largest body and no more; the
// characters of json_parameters and rxp_parameters read back for every byte value.

#include "packets/views.hpp"
#include "text_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string_view>
#include <utility>

using namespace scanlib;
using namespace scanlib::text_test;

namespace {

void set_bits(std::vector<std::uint32_t>& body, std::uint64_t bit, unsigned width,
              std::uint64_t value)
{
    for (unsigned b = 0; b < width; ++b) {
        const std::uint64_t p = bit + b;
        const std::uint32_t mask = 1u << (p % 32);
        if ((value >> b) & 1u)
            body.at(p / 32) |= mask;
        else
            body.at(p / 32) &= ~mask;
    }
}

// A value the text form carries unchanged: floats finite; characters any byte.
std::uint64_t random_value(const field_info& f, std::mt19937_64& rng)
{
    std::uint64_t v = rng();
    if (f.width < 64)
        v &= (std::uint64_t{1} << f.width) - 1;
    if (f.kind == field_kind::f && f.width == 32 &&
        !std::isfinite(std::bit_cast<float>(static_cast<std::uint32_t>(v))))
        v &= ~std::uint64_t{0x40000000};
    if (f.kind == field_kind::f && f.width == 64 && !std::isfinite(std::bit_cast<double>(v)))
        v &= ~(std::uint64_t{1} << 62);
    return v;
}

void put_random_field(std::vector<std::uint32_t>& body, const field_info& f, std::uint64_t at,
                      std::mt19937_64& rng)
{
    if (f.kind == field_kind::c && f.count > 0) {
        // text up to a NUL, no quote in it, zeros after it
        const std::uint64_t length = rng() % (f.count + 1u);
        for (std::uint64_t j = 0; j < length; ++j) {
            std::uint64_t c = 1 + rng() % 255;
            if (c == '"')
                c = '\'';
            set_bits(body, at + f.bit + 8 * j, 8, c);
        }
        return;
    }
    for (std::uint32_t j = 0; j < f.values(); ++j)
        set_bits(body, at + f.bit + std::uint64_t{j} * f.width, f.width, random_value(f, rng));
}

// The body of `elements` elements with a random value in every field; bits outside
// the fields are zero, as a read leaves them.
std::vector<std::uint32_t> random_body(const layout_info& layout, std::uint64_t elements,
                                       std::mt19937_64& rng)
{
    const std::uint64_t bits = layout.fixed_bits + elements * layout.element_bits;
    std::vector<std::uint32_t> body((bits + 31) / 32);
    for (const field_info& f : layout.fields)
        put_random_field(body, f, 0, rng);
    for (std::uint64_t i = 0; i < elements; ++i)
        for (const field_info& f : layout.elements)
            put_random_field(body, f, layout.fixed_bits + i * layout.element_bits, rng);
    return body;
}

// The normal text of json_parameters runs to the end of the input: it gets no line end.
bool text_to_the_end(packet_index index, form f)
{
    return index == catalogue_index::json_parameters && f == form::normal;
}

std::string packet_text(packet_index index, const std::vector<std::uint32_t>& body, form f)
{
    const packet_catalogue_entry& e = packet_catalogue[static_cast<std::size_t>(index)];
    std::ostringstream os;
    if (f == form::flat)
        os << flat;
    os << packet_id{e.id, e.version};
    return os.str() + body_text(index, body, f) + (text_to_the_end(index, f) ? "" : "\n");
}

// A json_parameters body as a read leaves it: the number, the text (no NUL in it) and
// zeros up to the end of its last word; an empty text keeps one zero word.
std::vector<std::uint32_t> json_body(std::uint32_t number, std::string_view text)
{
    std::vector<std::uint32_t> body(1 + std::max<std::size_t>(1, (text.size() + 3) / 4));
    body[0] = number;
    put_bytes(body, 4, text);
    return body;
}

struct read_result {
    bool ok = false;
    packet_record record;
    std::string rest; // what the read left in the stream
};

read_result read_text(const std::string& text, form f)
{
    std::istringstream in(text);
    if (f == form::flat)
        in >> flat;
    read_result r;
    packet_id id{};
    r.ok = static_cast<bool>(in >> id >> r.record);
    if (r.ok)
        r.rest.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

std::vector<std::uint32_t> words_of(const packet_record& r)
{
    return {r.begin, r.end};
}

} // namespace

TEST(EveryPacketRead, RandomBodiesReadBackFromBothForms)
{
    std::mt19937_64 rng(20261214);
    int types = 0;
    for (packet_index index = 1; index < packet_catalogue_size; ++index) {
        const packet_layout_entry& entry = packet_layouts[static_cast<std::size_t>(index)];
        const layout_info& layout = layout_table[entry.layout];
        const packet_catalogue_entry& e = packet_catalogue[static_cast<std::size_t>(index)];
        SCOPED_TRACE(e.name);
        ++types;
        std::vector<std::uint64_t> counts{0};
        if (layout.kind == layout_kind::sequence)
            counts = {1, 2, std::min<std::uint64_t>(entry.max_elements, 3 + rng() % 6)};
        for (int round = 0; round < 4; ++round) {
            for (const std::uint64_t n : counts) {
                std::vector<std::uint32_t> body = random_body(layout, n, rng);
                if (layout.kind == layout_kind::utf8seq) {
                    // not empty: an empty text's flat form ends in ", ", as an empty
                    // sequence's does
                    std::string text(1 + rng() % 12, '\0');
                    for (char& c : text)
                        c = static_cast<char>(1 + rng() % 255);
                    body = json_body(body[0], text);
                }
                for (const form f : {form::normal, form::flat}) {
                    const std::string text = packet_text(index, body, f);
                    SCOPED_TRACE(text.substr(0, 300));
                    const read_result r = read_text(text, f);
                    ASSERT_TRUE(r.ok);
                    EXPECT_EQ(r.record.id, e.id);
                    EXPECT_EQ(r.record.version, e.version);
                    EXPECT_EQ(words_of(r.record), body);
                    EXPECT_EQ(r.rest, text_to_the_end(index, f) ? "" : "\n");
                    EXPECT_EQ(r.record.storage.size(), r.record.end - r.record.begin);
                }
            }
        }
    }
    EXPECT_EQ(types, 286);
}

TEST(EveryPacketRead, EmptySequencesReadBackOnlyFromTheNormalForm)
{
    std::mt19937_64 rng(7);
    for (packet_index index = 1; index < packet_catalogue_size; ++index) {
        const layout_info& layout =
            layout_table[packet_layouts[static_cast<std::size_t>(index)].layout];
        if (layout.kind != layout_kind::sequence)
            continue;
        SCOPED_TRACE(packet_catalogue[index].name);
        const std::vector<std::uint32_t> body = random_body(layout, 0, rng);
        const read_result normal = read_text(packet_text(index, body, form::normal), form::normal);
        ASSERT_TRUE(normal.ok);
        EXPECT_EQ(words_of(normal.record), body);
        EXPECT_EQ(normal.record.begin == nullptr, body.empty());
        // The writer counts elements from the body's length: a fixed part that ends
        // inside a word may leave room for an element there.
        const bool room = 32 * body.size() - layout.fixed_bits >= layout.element_bits;
        // else the flat text ends in ", ": an element whose first value is missing
        const read_result flat_read = read_text(packet_text(index, body, form::flat), form::flat);
        EXPECT_EQ(flat_read.ok, room);
        EXPECT_EQ(words_of(flat_read.record), room ? body : std::vector<std::uint32_t>{});
        EXPECT_EQ(flat_read.record.id, room ? packet_catalogue[index].id : 0u);
    }
}

// Zero bodies of the largest declared size read back; one element more fails.
TEST(EveryPacketRead, SequencesTakeTheirDeclaredMaximumAndNoMore)
{
    int sequences = 0;
    for (packet_index index = 1; index < packet_catalogue_size; ++index) {
        const packet_layout_entry& entry = packet_layouts[static_cast<std::size_t>(index)];
        const layout_info& layout = layout_table[entry.layout];
        if (layout.kind != layout_kind::sequence)
            continue;
        ++sequences;
        const packet_catalogue_entry& e = packet_catalogue[static_cast<std::size_t>(index)];
        SCOPED_TRACE(e.name);
        const std::uint64_t bits = layout.fixed_bits + entry.max_elements * layout.element_bits;
        const std::vector<std::uint32_t> body((bits + 31) / 32);
        std::string element = "0";
        for (std::size_t f = 1; f < layout.elements.size(); ++f)
            element += ", 0";
        for (const form f : {form::normal, form::flat}) {
            std::string text = packet_text(index, body, f);
            const read_result full = read_text(text, f);
            ASSERT_TRUE(full.ok);
            EXPECT_EQ(full.record.storage.size(), body.size());

            text.pop_back(); // the line end
            if (f == form::flat) {
                text += ", " + element + "\n";
            } else {
                text.pop_back(); // ']'
                text += ", {" + element + "}]\n";
            }
            const read_result over = read_text(text, f);
            EXPECT_FALSE(over.ok);
            EXPECT_TRUE(over.record.storage.empty());
        }
    }
    EXPECT_EQ(sequences, 78);
}

// Bodies holding every byte value read back bit for bit: rxp_parameters prints every
// byte of its body, NUL included; the json_parameters text ends at its first NUL, so
// it holds the other 255 values and the NUL after them.
TEST(EveryPacketRead, CharacterBodiesOfEveryByteValueReadBack)
{
    std::string all(256, '\0');
    for (int b = 0; b < 256; ++b)
        all[static_cast<std::size_t>(b)] = static_cast<char>(b);
    std::string reversed(all.rbegin(), all.rend());

    // every byte value at each of the four places of a word
    std::vector<std::pair<packet_index, std::vector<std::uint32_t>>> bodies;
    for (const std::string& bytes : {all, reversed})
        for (std::size_t at = 0; at < 4; ++at) {
            const std::string shifted = std::string(at, 'x') + bytes;
            std::vector<std::uint32_t> rxp(1 + (shifted.size() + 3) / 4);
            rxp[0] = static_cast<std::uint32_t>(shifted.size());
            put_bytes(rxp, 4, shifted);
            bodies.emplace_back(catalogue_index::rxp_parameters, rxp);
            std::string text = shifted;
            std::erase(text, '\0');
            bodies.emplace_back(catalogue_index::json_parameters, json_body(255, text));
        }

    for (const auto& [index, body] : bodies)
        for (const form f : {form::normal, form::flat}) {
            const std::string text = packet_text(index, body, f);
            SCOPED_TRACE(text.substr(0, 40));
            const read_result r = read_text(text, f);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(words_of(r.record), body);
            EXPECT_EQ(r.rest, text_to_the_end(index, f) ? "" : "\n");
        }
}

// Where the declared maximum of elements ends inside a word, the body of that maximum
// has room for a few more, and the writer prints them (as zeros): the reader takes
// them so that the writer's text of such a body reads back, and no element beyond.
TEST(EveryPacketRead, TheSpareElementsOfTheLastWordReadBack)
{
    const std::pair<packet_index, std::uint64_t> cases[] = {
        {catalogue_index::hk_string_param, 258},
        {catalogue_index::m_sequence_mta, 1040},
        {catalogue_index::reftab_table, 1987},
        {catalogue_index::calib_2D_table, 524289},
    };
    for (const auto& [index, printed] : cases) {
        const packet_layout_entry& entry = packet_layouts[static_cast<std::size_t>(index)];
        const layout_info& layout = layout_table[entry.layout];
        SCOPED_TRACE(packet_catalogue[index].name);
        ASSERT_LT(entry.max_elements, printed);
        std::vector<std::uint32_t> body(
            (layout.fixed_bits + entry.max_elements * layout.element_bits + 31) / 32);
        body.back() = 0x80000000u; // the last spare element, not zero
        const std::string text = packet_text(index, body, form::flat);
        const auto values = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), ','));
        EXPECT_EQ(values - 1 - layout.fields.size(), printed); // the id's ',' aside
        const read_result r = read_text(text, form::flat);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(words_of(r.record), body);
    }
}
