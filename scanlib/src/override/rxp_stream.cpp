/*
 * Reads a scan as a sequence of packets and writes packets back out, each side following the
 * one-word id codes that header packets set. The input side takes blocks from a marker decoder,
 * decodes each block's header against its current codes, and keeps pointers into the block as the
 * current packet's body. The output side frames each record into one buffer and passes it to a
 * marker encoder. It rebuilds header packets, so later packets are encoded against the list just
 * written. Packets must therefore go through in stream order, since each header changes how the
 * packets after it are framed.
 */
#include "override/rxp_stream.hpp"

#include "packets/header_packet.hpp"
#include "packets/views.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace scanlib {
namespace {

// Only packets of this identity change the id codes, on either side.
constexpr packet_id header_id{1, 0};

// Input: enough room for a configuration packet after another that wrapped.
constexpr std::size_t input_words = 1024;
constexpr std::size_t input_headroom = 340;
// Output: the headroom bounds the largest packet written.
constexpr std::size_t output_words = 131072;
constexpr std::size_t output_headroom = 65536;

} // namespace

rxp_istream::~rxp_istream() = default;

std::shared_ptr<basic_rconnection> rxp_istream::open(std::shared_ptr<basic_rconnection> c)
{
    // After the swap, c holds the previously attached connection, which is handed back to the
    // caller.
    std::swap(c, connection);
    if (connection) {
        decoder = std::make_shared<decoder_rxpmarker>(connection, input_words, input_headroom,
                                                      false);
        end = false;
    } else {
        end = true;
    }
    return c;
}

rxp_istream& rxp_istream::next(packet_id& out)
{
    if (end)
        return *this;
    decoder->get(block);
    // An empty block means the decoder has no more packets, so the stream ends and `out` keeps its
    // old value.
    if (block.empty()) {
        end = true;
        return *this;
    }
    const packet_frame frame = decode_packet_header(block.begin, block.end, codes);
    current = frame.packet();
    out = current;
    body_begin = frame.body;
    body_end = frame.end;
    // The header itself was framed with the old codes; its list applies only from the next packet
    // on.
    if (current == header_id)
        codes.load(make_view<header_view>(body_begin, body_end, false));
    return *this;
}

rxp_istream& rxp_istream::get(packet_record& r)
{
    if (end)
        return *this;
    r.id = current.id;
    r.version = current.version;
    r.begin = body_begin;
    r.end = body_end;
    return *this;
}

void rxp_istream::close()
{
    end = true;
    if (connection) {
        connection->close();
        connection.reset();
    }
}

std::uint16_t rxp_istream::read_raw(std::uint32_t* buffer, std::uint16_t max_bytes)
{
    // Ending first stops next from cutting packets out of words the caller now takes raw.
    end = true;
    return decoder ? decoder->read_raw(buffer, max_bytes) : 0;
}

rxp_ostream::~rxp_ostream()
{
    try {
        close();
    } catch (...) {
        // A destructor cannot report it; the caller's own close reports failures.
    }
}

std::shared_ptr<basic_wconnection> rxp_ostream::open(std::shared_ptr<basic_wconnection> c)
{
    std::swap(c, connection);
    encoder = std::make_shared<encoder_rxpmarker>(connection, output_words, output_headroom,
                                                  false);
    block = {};
    encoder->put(block);
    return c;
}

rxp_ostream& rxp_ostream::expect(const packet_id& id)
{
    expected = id;
    return *this;
}

rxp_ostream& rxp_ostream::write(const packet_record& r)
{
    const packet_id id{r.id, r.version};
    if (expected != packet_id{0, 0} && id != expected)
        throw std::runtime_error("rxp_ostream: id mismatch: expected " +
                                 std::to_string(expected.id) + "." +
                                 std::to_string(expected.version) + " got " +
                                 std::to_string(r.id) + "." + std::to_string(r.version));
    const auto body_words = static_cast<std::size_t>(r.end - r.begin);

    if (id == header_id) {
        const header_record record = decode_header_packet(r.begin, r.end);
        const std::size_t words = 2 + header_view::fixed_words + record.count;
        // The whole rebuilt header must fit the buffer before any word of it is written.
        if (words > static_cast<std::size_t>(block.limit - block.begin))
            throw std::out_of_range("basic_buffer::resize");
        header_output_view out = make_header_output_view(block);
        std::uint32_t* const body = block.begin + (out.header.body - block.begin);
        put_header_record(body, record);
        block.resize(words);
        packet_id_codes written;
        // The codes are read back from the body just written, so later packets use exactly the
        // list as encoded.
        written.load(make_view<header_view>(body, block.end, false));
        codes = std::move(written);
    } else {
        const packet_header_view header =
            encode_packet_header(id, codes, block.begin, block.limit);
        const auto header_words = static_cast<std::size_t>(header.body - block.begin);
        // Header and body words together must fit between begin and limit; a 2-word header with a
        // 65535-word body needs room for 65537 words.
        if (header_words + body_words > static_cast<std::size_t>(block.limit - block.begin))
            throw std::out_of_range("basic_buffer::resize");
        std::copy(r.begin, r.end, block.begin + header_words);
        block.resize(header_words + body_words);
    }
    encoder->put(block);
    return *this;
}

void rxp_ostream::close()
{
    // Without a connection there is no encoder to finish, which also makes a second close do
    // nothing.
    if (!connection)
        return;
    encoder->finish();
    encoder->flush();
    encoder.reset();
    connection.reset();
}

} // namespace scanlib
