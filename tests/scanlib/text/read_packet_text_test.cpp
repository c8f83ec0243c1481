// Reading packet text: the whole-packet frame (identity, raw words, failures), the
// field forms (numbers, quoted characters, arrays) and sequences in both forms.

#include "text/field_readers.hpp"
#include "packets/views.hpp"
#include "text_fixture.hpp"

#include <gtest/gtest.h>

#include <iomanip>

using namespace scanlib;
using namespace scanlib::text_test;

namespace {

// What one read left behind: ok is the stream's state after the read, null_range tells whether
// both record pointers were null, and rest is every character still unread.
struct packet_read {
    bool ok = false;
    std::uint32_t id = 0;
    std::uint32_t version = 0;
    std::vector<std::uint32_t> words;
    bool null_range = false;
    std::string rest;
};

// Reads identity and body from `text` as read_packet's one caller does.
packet_read read_whole(const std::string& text, form f)
{
    std::istringstream in(text);
    if (f == form::flat)
        in >> flat;
    packet_id id{};
    packet_record record;
    // The preset id 77 is visible too. A failed read is expected to give id 0 and no words, so the
    // record must be reset rather than kept.
    record.assign({0xDEAD}); // previous contents go in every case
    record.id = 77;
    packet_read r;
    // The identity is read first, then the body. The record takes its layout from the stream, as
    // TakesThePacketTypeFromTheStreamsSlots shows with the slots set by hand.
    r.ok = static_cast<bool>(in >> id >> record);
    r.id = record.id;
    r.version = record.version;
    r.words.assign(record.begin, record.end);
    // Tells an empty body held by two null pointers apart from one pointing into storage.
    r.null_range = record.begin == nullptr && record.end == nullptr;
    in.clear();
    r.rest.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

// The body of packet `name` read by read_packet_text from `text` (after the id).
packet_read read_body(packet_index index, const std::string& text, form f = form::flat)
{
    // The catalogue entry supplies the id and version that a whole-packet read takes from the
    // text. r.id and r.version stay 0 here.
    const packet_catalogue_entry& e = packet_catalogue[static_cast<std::size_t>(index)];
    std::istringstream in(text);
    if (f == form::flat)
        in >> flat;
    packet_read r;
    // Words written before a failure stay in r.words, so failing cases show how far the body got.
    r.ok = read_packet_text(r.words, e.id, e.version, in);
    in.clear();
    r.rest.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

using words = std::vector<std::uint32_t>;

} // namespace

TEST(ReadPacket, WholePacketTexts)
{
    // IMU_data's body: one word for the first field, then six 16-bit fields two to a word with the
    // first in the low half, so 1 and 2 make 0x00020001.
    const words imu{5, 0x00020001, 0x00040003, 0x00060005};
    // A null rest leaves the remainder unchecked.
    struct text_case {
        const char* text;
        form f;
        bool ok;
        std::uint32_t id, version;
        words body;
        const char* rest;
    };
    // Traced cases. "-6" in the last s16 field becomes 0xFFFA in the upper half of the last word.
    // 40000 is outside s16 and fails. "0x10" in a decimal field reads 0 and stops at 'x': as the
    // first field this fails where a ',' must follow, but as the last field it leaves "x10\n". Raw
    // words are hexadecimal, so "10" is 0x10.
    const text_case cases[] = {
        {"61, 0, 5, 1, 2, 3, 4, 5, 6\n", form::flat, true, 61, 0, imu, "\n"},
        // a number read up to the end of input may be cut short
        {"61, 0, 5, 1, 2, 3, 4, 5, 6", form::flat, false, 0, 0, {}, ""},
        {"IMU_data (61.0), 5, 1, 2, 3, 4, 5, 6\n", form::normal, true, 61, 0, imu, "\n"},
        {"IMU_data(61.0), 5, 1, 2, 3, 4, 5, 6\n", form::normal, false, 0, 0, {}, nullptr},
        {"atmosphere (61.0), 5, 1, 2, 3, 4, 5, 6\n", form::normal, false, 0, 0, {}, nullptr},
        // "unknown" reads raw words even for a catalogued id
        {"unknown (61.0), 0x10, 0x20\n", form::normal, true, 61, 0, {0x10, 0x20}, "\n"},
        {"999, 3, 10, 20\n", form::flat, true, 999, 3, {0x10, 0x20}, "\n"},
        {"999, 3, 1a, 0x2B\n", form::flat, true, 999, 3, {0x1A, 0x2B}, "\n"},
        {"999, 3\n", form::flat, false, 0, 0, {}, nullptr},
        // a raw list ends at white space before a ','
        {"999, 3, 1 , 2\n", form::flat, true, 999, 3, {1}, " , 2\n"},
        {"21, 0\n", form::flat, true, 21, 0, {}, "\n"}, // generic_end: no fields
        // a newer version reads with the newest known layout and keeps its number
        {"61, 7, 5, 1, 2, 3, 4, 5, 6\n", form::flat, true, 61, 7, imu, "\n"},
        {"61, 0, 5, 1, 2\n", form::flat, false, 0, 0, {}, nullptr},
        {"61, 0, 5, 1, 2, 3, 4, 5, 6, 8\n", form::flat, true, 61, 0, imu, ", 8\n"},
        {"61 , 0 , 5 ,\n 1 , 2 , 3 , 4 , 5 , 6\n", form::flat, true, 61, 0, imu, "\n"},
        {"61, 0, +5, 1, 2, 3, 4, 5, -6\n", form::flat, true, 61, 0,
         {5, 0x00020001, 0x00040003, 0xFFFA0005}, "\n"},
        // in decimal 0x10 is 0 followed by x
        {"61, 0, 0x10, 1, 2, 3, 4, 5, 6\n", form::flat, false, 0, 0, {}, nullptr},
        {"61, 0, 5, 1, 2, 3, 4, 5, 0x10\n", form::flat, true, 61, 0,
         {5, 0x00020001, 0x00040003, 0x00000005}, "x10\n"},
        {"61, 0, 5, 1.5, 2, 3, 4, 5, 6\n", form::flat, false, 0, 0, {}, nullptr},
        {"61, 0, 5, 1, 2, 3, 4, 5, 40000\n", form::flat, false, 0, 0, {}, nullptr},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.text);
        const packet_read r = read_whole(c.text, c.f);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.version, c.version);
        EXPECT_EQ(r.words, c.body);
        // An empty body must come back as two null pointers, and a nonempty one must not.
        EXPECT_EQ(r.null_range, c.body.empty());
        // Only cases that give a rest check the remainder.
        if (c.rest) {
            EXPECT_EQ(r.rest, c.rest);
        }
    }
}

TEST(ReadPacket, RawWordsKeepTheStreamsFormat)
{
    // The stream is set to octal with showbase, yet "1a" and "ff" still read as hexadecimal raw
    // words.
    std::istringstream in(", 1a, ff\n 12");
    in.setf(std::ios_base::oct, std::ios_base::basefield);
    in.setf(std::ios_base::showbase);
    const std::ios_base::fmtflags before = in.flags();
    words w{7};
    // Id 999 reads raw words here, as in the whole-packet cases.
    EXPECT_TRUE(read_packet_text(w, 999, 0, in));
    EXPECT_EQ(w, (words{7, 0x1A, 0xFF})); // appended
    // The reader restores the flags it changed, so the following read is octal again: "12" is 012,
    // ten.
    EXPECT_EQ(in.flags(), before);
    int n = 0;
    in >> n;
    EXPECT_EQ(n, 012);
}

// Copying a record must re-point begin into the copy's own storage, so the copy survives later
// changes to the source.
TEST(ReadPacket, ACopiedRecordOwnsItsWords)
{
    packet_record a;
    a.assign({1, 2, 3});
    a.id = 5;
    const packet_record b = a;
    // The source is emptied after the copy, yet b must still hold 1, 2, 3.
    a.assign({});
    EXPECT_EQ(words(b.begin, b.end), (words{1, 2, 3}));
    // b's begin points at b's own storage, not at a's.
    EXPECT_EQ(b.begin, b.storage.data());
    EXPECT_EQ(b.id, 5u);
    packet_record c;
    // Copy assignment re-points begin in the same way.
    c = b;
    EXPECT_EQ(c.begin, c.storage.data());
    // Assigning an empty list leaves begin null.
    EXPECT_EQ(a.begin, nullptr);
}

TEST(ReadPacketText, NumberFieldsKeepTheirLowBits)
{
    // S10DOF_config: u8, u8, chars[30], ...
    packet_read r = read_body(catalogue_index::S10DOF_config, ", 256, 300, \"\"\n");
    EXPECT_FALSE(r.ok); // fields missing
    // The words written before the failure stay. 256 keeps its low byte 0 and 300 keeps 0x2C in
    // the second byte, so word 0 is 0x2C00.
    EXPECT_EQ(r.words.at(0), 0x2C00u);
    r = read_body(catalogue_index::S10DOF_config, ", -1, 4294967295, \"\"\n");
    // -1 and 4294967295 both keep 0xFF as their low byte.
    EXPECT_EQ(r.words.at(0), 0xFFFFu);
    r = read_body(catalogue_index::S10DOF_config, ", 1, 4294967296, \"\"\n");
    // 4294967296 needs 33 bits and is refused.
    EXPECT_FALSE(r.ok);
    // hk_cam: s8 through int
    r = read_body(catalogue_index::hk_cam, ", -1, -1, 7\n");
    // Two s8 fields of -1 give 0xFF each, and 7 lands at bit 16: 0x0007FFFF.
    EXPECT_EQ(r.words.at(0), 0x0007FFFFu);
    r = read_body(catalogue_index::hk_cam, ", -129, 0\n");
    // -129 is ...FF7F in two's complement, and its low byte 0x7F is kept.
    EXPECT_EQ(r.words.at(0) & 0xFF, 0x7Fu);
    // hk_rad: u16 fields
    r = read_body(catalogue_index::hk_rad, ", 65535, 65536");
    // 65536 is refused by a u16 field, while the 65535 before it was already written.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.words.at(0) & 0xFFFF, 0xFFFFu);
    // u8, u24 through unsigned int, u32
    r = read_body(catalogue_index::crc32_check, ", 300, 16777217, 7\n");
    EXPECT_TRUE(r.ok);
    // 300 keeps 0x2C, and 16777217 (0x1000001) keeps its low 24 bits, 1, at bit 8, giving 0x12C.
    // The u32 value 7 fills the next word.
    EXPECT_EQ(r.words, (words{0x0000012C, 7}));
}

// The characters of json_parameters and rxp_parameters are data (blanks, commas, quotes
// and line ends included): they read only in the writer's exact form, and a text that
// cannot be read whole fails instead of leaving the rest behind.
struct chars_read_case {
    // text is a std::string so it can hold a NUL. body is compared only when ok is true.
    const char* name;
    std::string text;
    form f;
    bool ok;
    words body;
};

// Each case is read twice: as a body alone, and through the whole-packet reader with the identity
// in front in the case's form. There a failure must leave no words and id 0.
void check_chars_reads(packet_index packet, const std::vector<chars_read_case>& cases)
{
    for (const chars_read_case& c : cases) {
        SCOPED_TRACE(c.name);
        const packet_read r = read_body(packet, c.text, c.f);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.words, c.body);
        }
        // read_packet keeps nothing of a text that failed
        const packet_catalogue_entry& e = packet_catalogue[static_cast<std::size_t>(packet)];
        // Flat identity is "id, version" and normal identity is "name (id.version)", the forms the
        // whole-packet cases use.
        const std::string id = c.f == form::flat ? std::to_string(e.id) + ", " + std::to_string(e.version)
                                                 : std::string(e.name) + " (" + std::to_string(e.id) + "." +
                                                       std::to_string(e.version) + ")";
        const packet_read whole = read_whole(id + c.text, c.f);
        EXPECT_EQ(whole.ok, c.ok);
        EXPECT_EQ(whole.words, c.ok ? c.body : words{});
        EXPECT_EQ(whole.id, c.ok ? e.id : 0u);
    }
}

// Puts first in word 0 and the text's bytes from byte 4 on. For with_text(7, "{\"a\":1}", 3), the
// seven characters take bytes 4 to 10 and byte 11 stays zero. size_words must cover both.
words with_text(std::uint32_t first, std::string_view text, std::size_t size_words)
{
    words body(size_words, 0);
    body[0] = first;
    put_bytes(body, 4, text);
    return body;
}

TEST(ReadPacketText, JsonParametersReadsItsWholeText)
{
    using namespace std::string_literals;
    // The flat form writes one character per ", "-separated item, so ",  , ,, \n, x" gives a
    // blank, a comma, a line end and x. The normal form takes everything after ", " to the end of
    // the input as the text.
    const std::vector<chars_read_case> cases = {
        {"flat text", ", 7, {, \", a, \", :, 1, }\n", form::flat, true,
         with_text(7, "{\"a\":1}", 3)},
        {"flat blanks, commas and line ends", ", 7,  , ,, \n, x\n", form::flat, true,
         with_text(7, " ,\nx", 2)},
        {"flat empty text", ", 7\n", form::flat, true, {7, 0}},
        {"normal text runs to the end of the input", ", 7, {\"a\": 1},\n x\n", form::normal,
         true, with_text(7, "{\"a\": 1},\n x\n", 5)},
        {"normal empty text", ", 7, ", form::normal, true, {7, 0}},
        {"the number alone", ", 7, 123, 34\n", form::flat, false, {}},
        {"a quoted text", ", 7, \"{\"a\":1}\"\n", form::flat, false, {}},
        {"a character after ','", ", 7, a,b\n", form::flat, false, {}},
        {"a blank after a character", ", 7, a \n", form::flat, false, {}},
        {"flat text at the end of the input", ", 7, a", form::flat, false, {}},
        {"flat writer's empty text and a line end", ", 7, \n", form::flat, false, {}},
        {"a NUL", ", 7, a, \0, b\n"s, form::flat, false, {}},
        {"normal NUL", ", 7, a\0b"s, form::normal, false, {}},
        {"normal without the blank", ", 7,{}", form::normal, false, {}},
    };
    check_chars_reads(catalogue_index::json_parameters, cases);
}

TEST(ReadPacketText, SequenceForms)
{
    // Words are compared even on failure, showing the elements written before the read stopped.
    struct seq_case {
        packet_index packet;
        const char* text;
        form f;
        bool ok;
        words body;
        const char* rest;
    };
    // One channel_combination_table element packs 1, 2, 1 and 300 at bits 0, 8, 16 and 17.
    // 0x3FC00000 is 1.5 as binary32, and arange_table's s16 elements pair up in a word, low half
    // first. The normal form takes blanks, commas or a line end between elements and a final ',',
    // but not " , " or an empty slot. In calib_table the value 3 lands in the upper half of word
    // 8.
    const seq_case cases[] = {
        {catalogue_index::channel_combination_table, ", 1, 2, 1, 300\n", form::flat, true,
         {1u | 2u << 8 | 1u << 16 | 300u << 17}, "\n"},
        {catalogue_index::channel_combination_table, "\n", form::flat, false, {}, nullptr},
        {catalogue_index::channel_combination_table, ", [ ]\n", form::normal, true, {}, "\n"},
        {catalogue_index::channel_combination_table, ", []\n", form::normal, true, {}, "\n"},
        {catalogue_index::arange_table, ", 1.5, [{1} {2},\n{3},]\n", form::normal, true,
         {0x3FC00000, 0x00020001, 0x00000003}, "\n"},
        {catalogue_index::arange_table, ", 1.5, 1, 2, 3\n", form::flat, true,
         {0x3FC00000, 0x00020001, 0x00000003}, "\n"},
        // a blank before a ',' ends a flat sequence
        {catalogue_index::arange_table, ", 1.5, 1, 2 , 3\n", form::flat, true, {0x3FC00000, 0x00020001},
         " , 3\n"},
        {catalogue_index::arange_table, ", 1.5, {1}\n", form::flat, false, {0x3FC00000, 0}, nullptr},
        {catalogue_index::arange_table, ", 1.5, [{1} , {2}]\n", form::normal, false, {0x3FC00000, 1}, nullptr},
        {catalogue_index::arange_table, ", 1.5, [,{1}]\n", form::normal, false, {0x3FC00000, 0}, nullptr},
        {catalogue_index::arange_table, ", 1.5, [{1},,{2}]\n", form::normal, false, {0x3FC00000, 1}, nullptr},
        {catalogue_index::arange_table, ", 1.5, [{1}\n", form::normal, false, {0x3FC00000, 1}, nullptr},
        {catalogue_index::arange_table, ", 1.5, [{1, 2}]\n", form::normal, false, {0x3FC00000, 1}, nullptr},
        {catalogue_index::arange_table, ", 1.5, ", form::flat, false, {0x3FC00000, 0}, nullptr},
        // elements off the word grid
        {catalogue_index::calib_table, ", 1, 0, 0, 0, 0, 3, 4\n", form::flat, true,
         {1, 0, 0, 0, 0, 0, 0, 0, 3u << 16, 4}, "\n"},
        {catalogue_index::dyntrig_post, ", 9, 1, -2\n", form::flat, true, {0x80000009, 0x0000003F, 0x000000C0},
         "\n"},
        {catalogue_index::header, ", \"a\", \"b\", \"c\", [{0, 61}, {3, 12}]\n", form::normal, true,
         {'a', 0, 0, 0, 'b', 0, 0, 0, 'c', 0, 0, 0, 0x003D0000, 0x000C0003}, "\n"},
        {catalogue_index::header, ", \"a\", \"b\", \"c\", []\n", form::normal, true,
         {'a', 0, 0, 0, 'b', 0, 0, 0, 'c', 0, 0, 0}, "\n"},
    };
    for (const seq_case& c : cases) {
        SCOPED_TRACE(std::string(packet_catalogue[c.packet].name) + c.text);
        const packet_read r = read_body(c.packet, c.text, c.f);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.words, c.body);
        if (c.rest) {
            EXPECT_EQ(r.rest, c.rest);
        }
    }
}

TEST(ReadPacketText, RxpParametersReadsOneCharacterPerElementAsWritten)
{
    using namespace std::string_literals;
    // In the flat form each item after ", " is one character, so ", \", ,,  , b" gives '"', ',', '
    // ' and 'b', and a NUL item is stored as zero. In the normal form each {..} holds exactly one
    // character, even '}', ',' or ']', and elements are separated by ", ".
    const std::vector<chars_read_case> cases = {
        {"flat", ", 2, a, \", ,,  , b\n", form::flat, true,
         {2, 'a' | '"' << 8 | ',' << 16 | ' ' << 24, 'b'}},
        {"flat blank between two", ", 3, a,  , b\n", form::flat, true, {3, 'a' | ' ' << 8 | 'b' << 16}},
        {"flat line end, NUL and digit", ", 2, \n, \0, 7\n"s, form::flat, true,
         {2, '\n' | '7' << 16}},
        {"flat empty", ", 2\n", form::flat, true, {2}},
        {"normal", ", 2, [{a}, { }, {}}, {,}, {]}]\n", form::normal, true,
         {2, 'a' | ' ' << 8 | '}' << 16 | ',' << 24, ']'}},
        {"normal at the end of the input", ", 2, [{a}]", form::normal, true, {2, 'a'}},
        {"normal empty", ", 2, []\n", form::normal, true, {2}},
        {"quoted characters", ", 2, \"a\", \"b\"\n", form::flat, false, {}},
        {"a number", ", 7, 12\n", form::flat, false, {}},
        {"a blank before a comma", ", 2, a, b , c\n", form::flat, false, {}},
        {"a comma without blank", ", 2, a,b\n", form::flat, false, {}},
        {"flat text at the end of the input", ", 2, a", form::flat, false, {}},
        {"flat writer's empty sequence and a line end", ", 2, \n", form::flat, false, {}},
        {"two characters in braces", ", 2, [{ab}]\n", form::normal, false, {}},
        {"elements without blank", ", 2, [{a},{b}]\n", form::normal, false, {}},
        {"text after the brackets", ", 2, [{a}] x\n", form::normal, false, {}},
    };
    check_chars_reads(catalogue_index::rxp_parameters, cases);
}

TEST(QuotedChars, Texts)
{
    using namespace std::string_view_literals;
    // range_finder_debug_calc: chars[9] at bit 0, u8 at bit 72 ...
    using chars9 = field<field_kind::c, 8, 0, 9>;
    struct chars_case {
        std::string_view text;
        bool ok;
        const char* stored; // 9 bytes
        const char* rest;
    };
    // Leading blanks are skipped, and a text shorter than nine is padded with zero bytes. After
    // nine characters only blanks and line ends may come before the closing quote; a tenth
    // character fails with the quote left unread. A first character other than '"' fails after
    // being taken. A null stored leaves the bytes unchecked.
    const chars_case cases[] = {
        {" \"abc\",", true, "abc\0\0\0\0\0\0", ","},
        {"\"123456789\"x", true, "123456789", "x"},
        {"\"123456789  \n\"x", true, "123456789", "x"},
        {"\"1234567890\"", false, "123456789", "\""},
        {"\" a,b\n\",", true, " a,b\n\0\0\0\0", ","},
        {"abc\"", false, "\0\0\0\0\0\0\0\0\0", "bc\""},
        {"\"abc", false, nullptr, ""},
        {"\"ab\"cd\"", true, "ab\0\0\0\0\0\0\0", "cd\""},
        {"   ", false, "\0\0\0\0\0\0\0\0\0", ""},
        // The writer never prints a zero byte, so one inside the quotes is refused.
        {"\"\0\""sv, false, nullptr, "\""},
        {"\"ab\0cd\""sv, false, nullptr, "cd\""},
    };
    for (const chars_case& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in{std::string(c.text)};
        // The fourth word lies beyond the nine bytes and carries a pattern that must survive every
        // case.
        std::uint32_t body[4] = {0, 0, 0, 0xAAAAAAAA};
        read_quoted_chars<chars9>(in, body);
        EXPECT_EQ(!in.fail(), c.ok);
        if (c.stored) {
            EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(body), 9),
                      std::string_view(c.stored, 9));
        }
        EXPECT_EQ(body[3], 0xAAAAAAAA); // the field's end
        in.clear();
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.rest);
    }
}

// 32 characters from bit 4 cover bits 4 to 259. Empty quotes zero all of them: word 0 keeps its
// bits 0 to 3 (0xF), words 1 to 7 become 0, and word 8 keeps everything above bit 259.
TEST(QuotedChars, AFieldOffTheByteGridChangesItsBitsAlone)
{
    using chars32_at_4 = field<field_kind::c, 8, 4, 32>;
    std::istringstream in("\"\"");
    std::uint32_t body[10];
    std::fill(std::begin(body), std::end(body), 0xFFFFFFFFu);
    read_quoted_chars<chars32_at_4>(in, body);
    EXPECT_TRUE(in.good());
    EXPECT_EQ(body[0], 0x0000000Fu);
    for (int w = 1; w < 8; ++w)
        EXPECT_EQ(body[w], 0u);
    EXPECT_EQ(body[8], 0xFFFFFFF0u); // bits 256..259 are the last four of the field
    EXPECT_EQ(body[9], 0xFFFFFFFFu);
}

TEST(FieldReaders, ValuesAcrossWords)
{
    std::uint32_t body[30] = {};
    std::istringstream in("258 70000");
    // A u16 at bit 856 starts at word 26, bit 24. So 258 (0x0102) puts 0x02 in the top byte of
    // word 26 and 0x01 in the low byte of word 27.
    read_field<field<field_kind::u, 16, 856>>(in, body);
    EXPECT_EQ(body[26], 0x02000000u);
    EXPECT_EQ(body[27], 0x00000001u);
    // 70000 does not fit in 16 bits and fails.
    read_field<field<field_kind::u, 16, 856>>(in, body);
    EXPECT_TRUE(in.fail());
}

// u8x3 at bit 168 is bits 8 to 31 of word 5. Word 5's low byte and the neighbouring words are
// sentinels that no case may touch.
TEST(ArrayReaders, Texts)
{
    using u8x3 = field<field_kind::u, 8, 168, 3>;
    struct array_case {
        const char* text;
        form f;
        bool ok;
        std::uint32_t word5; // bits 168..191
        const char* rest;
    };
    // The normal form needs brackets, takes blanks and line ends around items, and wants exactly
    // three items with no trailing ','. 300 and 256 keep their low bytes 0x2C and 0. The flat form
    // has no brackets and stops after the third item, leaving ", 4\n".
    const array_case cases[] = {
        {"[1,2,3]x", form::normal, true, 0x03020100, "x"},
        {" [ 1 , 2 ,\n 3 ] x", form::normal, true, 0x03020100, " x"},
        {"[ 1, 2, 3 ]", form::normal, true, 0x03020100, ""},
        {"[300, 256, 255]", form::normal, true, 0xFF002C00, ""},
        {"1, 2, 3]", form::normal, false, 0, nullptr},
        {"[1, 2]", form::normal, false, 0x00020100, nullptr},
        {"[1, 2, 3, 4]", form::normal, false, 0x03020100, nullptr},
        {"[1, 2, 3,]", form::normal, false, 0x03020100, nullptr},
        {"1, 2, 3, 4\n", form::flat, true, 0x03020100, ", 4\n"},
        {"1, 2, 3", form::flat, true, 0x03020100, ""},
        {"[1, 2, 3]", form::flat, false, 0, nullptr},
        {"1, 2", form::flat, false, 0x00020100, nullptr},
        {"  ", form::flat, false, 0, ""},
    };
    for (const array_case& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        if (c.f == form::flat)
            in >> flat;
        std::uint32_t body[7] = {1, 2, 3, 4, 5, 0xAB, 7};
        read_array<u8x3>(in, body);
        EXPECT_EQ(!in.fail(), c.ok);
        EXPECT_EQ(body[5] & 0xFF, 0xABu);
        EXPECT_EQ(body[5] >> 8, c.word5 >> 8);
        EXPECT_EQ(body[4], 5u);
        EXPECT_EQ(body[6], 7u);
        if (c.rest) {
            in.clear();
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.rest);
        }
    }
}

TEST(ArrayReaders, ElementPlacement)
{
    std::uint32_t body[20];
    // Each placement starts from the same 0x5555AAAA pattern, so kept bits are visible.
    const auto fresh = [&] { std::fill(std::begin(body), std::end(body), 0x5555AAAAu); };

    fresh();
    std::istringstream u32("[1, 2]");
    read_array<field<field_kind::u, 32, 48, 2>>(u32, body);
    // Element 0 spans bits 48 to 79: 1 goes into the upper half of word 1, whose lower half keeps
    // 0xAAAA. Element 1 fills the upper half of word 2 and the lower half of word 3, and word 3's
    // upper half is kept.
    EXPECT_EQ(body[1], 0x0001AAAAu);
    EXPECT_EQ(body[2], 0x00020000u);
    EXPECT_EQ(body[3], 0x55550000u);

    fresh();
    std::istringstream s16("[0, -1, 0]");
    read_array<field<field_kind::s, 16, 72, 3>>(s16, body);
    // Element 0 is word 2 bits 8 to 23, and element 1 (-1) is bits 88 to 103, across words 2 and
    // 3. Word 2 keeps its low byte 0xAA and word 3 its top byte 0x55.
    EXPECT_EQ(body[2], 0xFF0000AAu);
    EXPECT_EQ(body[3], 0x55000000u | 0x00FF);

    fresh();
    std::istringstream s16_out("[0, 40000, 0]");
    read_array<field<field_kind::s, 16, 72, 3>>(s16_out, body);
    // 40000 is beyond the s16 range.
    EXPECT_TRUE(s16_out.fail());

    fresh();
    std::istringstream f64("[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]");
    std::vector<std::uint32_t> big(50, 0x12345678u);
    // 16 doubles from bit 544 fill words 17 to 48. 1.0 is 0x3FF0000000000000, low word first, and
    // words 16 and 49 stay as they were.
    read_array<field<field_kind::f, 64, 544, 16>>(f64, big.data());
    EXPECT_TRUE(f64.good());
    EXPECT_EQ(big[16], 0x12345678u);
    EXPECT_EQ(big[17], 0u);
    EXPECT_EQ(big[18], 0x3FF00000u);
    EXPECT_EQ(big[49], 0x12345678u);

    fresh();
    std::istringstream failed("[1, 2]");
    // With failbit already set, nothing is written.
    failed.setstate(std::ios_base::failbit);
    read_array<field<field_kind::u, 32, 48, 2>>(failed, body);
    EXPECT_EQ(body[1], 0x5555AAAAu);
}

TEST(ReadPacketText, AStreamThatThrowsPassesItsExceptionOnAndKeepsItsFormat)
{
    std::istringstream raw(", 1a, zz\n");
    raw.exceptions(std::ios_base::failbit);
    const std::ios_base::fmtflags before = raw.flags();
    words w;
    // "zz" fails the second raw word, and the failure exception propagates. The flags are still
    // restored, and 0x1A, read before it, stays in w.
    EXPECT_THROW(read_packet_text(w, 999, 0, raw), std::ios_base::failure);
    EXPECT_EQ(raw.flags(), before);
    EXPECT_EQ(w, words{0x1A});

    std::istringstream bad(", 5, 1, x\n");
    bad.exceptions(std::ios_base::failbit);
    // A catalogued layout throws the same way on "x".
    EXPECT_THROW(read_packet_text(w, 61, 0, bad), std::ios_base::failure);
}

TEST(ReadPacket, TakesThePacketTypeFromTheStreamsSlots)
{
    struct slot_case {
        // raw is the value for raw_body_iword. 1 reads every number as its own raw word instead of
        // using IMU_data's packed layout.
        long raw;
        words body;
    };
    for (const slot_case& c : {slot_case{0, {5, 0x00020001, 0x00040003, 0x00060005}},
                               slot_case{1, {5, 1, 2, 3, 4, 5, 6}}}) {
        std::istringstream in(", 5, 1, 2, 3, 4, 5, 6\n");
        // The slots are set by hand, so the text holds no identity before the body.
        in.iword(packet_id_iword) = 61;
        in.iword(packet_version_iword) = 0;
        in.iword(raw_body_iword) = c.raw;
        packet_record record;
        EXPECT_TRUE(in >> record);
        EXPECT_EQ(record.id, 61u);
        EXPECT_EQ(record.version, 0u);
        EXPECT_EQ(words(record.begin, record.end), c.body);
    }
}
