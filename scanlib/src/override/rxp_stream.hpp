#pragma once

// A packet stream pair for rewriting the start of a scan packet by packet.
// rxp_istream cuts a read connection into packets and names each one, following
// the one-word id codes of the `header` packets it passes; rxp_ostream writes
// whole packets to a write connection, encoding their headers against the id list
// of the last `header` packet it wrote.

#include "packets/catalogue.hpp"
#include "input/connection.hpp"
#include "packets/packet_header.hpp"
#include "text/packet_record.hpp"
#include "input/rxpmarker.hpp"

#include <cstdint>
#include <memory>

namespace scanlib {

class rxp_istream {
public:
    rxp_istream() = default;
    ~rxp_istream();
    rxp_istream(const rxp_istream&) = delete;
    rxp_istream& operator=(const rxp_istream&) = delete;

    // Attaches c and returns the connection attached before. A connection gets a
    // fresh decoder (no preamble expected); an empty one detaches, keeping the
    // decoder and the words it has read ahead, and ends the stream.
    std::shared_ptr<basic_rconnection> open(std::shared_ptr<basic_rconnection> c);
    // Moves to the next packet and gives its identity; at the end, or once the
    // input is exhausted (which sets `end`), `out` keeps its value.
    rxp_istream& next(packet_id& out);
    // Points r at the current packet's body, which stays valid until next; r's
    // storage is left alone. Does nothing at the end.
    rxp_istream& get(packet_record& r);
    // Ends the stream and closes and releases the connection; the decoder stays.
    void close();
    // Ends the stream and copies up to max_bytes / 4 words that the decoder has
    // read but not cut into packets, as they stood in the stream; returns the
    // bytes copied.
    std::uint16_t read_raw(std::uint32_t* buffer, std::uint16_t max_bytes);
    bool is_open() const { return connection != nullptr; }

    bool end = true;

private:
    std::shared_ptr<basic_rconnection> connection;
    std::shared_ptr<decoder_rxpmarker> decoder;
    basic_buffer block;
    packet_id_codes codes;
    const std::uint32_t* body_begin = nullptr;
    const std::uint32_t* body_end = nullptr;
    packet_id current{0, 0};
};

class rxp_ostream {
public:
    rxp_ostream() = default;
    // Closes unless closed; failures on the way are dropped.
    ~rxp_ostream();
    rxp_ostream(const rxp_ostream&) = delete;
    rxp_ostream& operator=(const rxp_ostream&) = delete;

    // Attaches c (no preamble is written) and returns the connection attached before.
    std::shared_ptr<basic_wconnection> open(std::shared_ptr<basic_wconnection> c);
    // The identity the next written packets must have; (0, 0) accepts any.
    rxp_ostream& expect(const packet_id& id);
    // Writes one packet. Throws std::runtime_error "rxp_ostream: id mismatch: ..."
    // when r is not of the expected identity, std::out_of_range
    // "basic_buffer::resize" when it does not fit the encoder's headroom. A
    // `header` packet is rebuilt from its texts and id list, always in the explicit
    // form, and its list decides the one-word codes of the packets after it.
    rxp_ostream& write(const packet_record& r);
    // Finishes and flushes the encoder (which closes the connection) and releases
    // both; nothing when no connection is attached.
    void close();

private:
    basic_buffer block;
    packet_id_codes codes;
    packet_id expected{0, 0};
    std::shared_ptr<basic_wconnection> connection;
    std::shared_ptr<encoder_rxpmarker> encoder;
};

} // namespace scanlib
