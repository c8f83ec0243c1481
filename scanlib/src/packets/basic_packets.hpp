#pragma once

// The base of every packet consumer. dispatch() decodes a framed packet's header,
// finds its type in the catalogue and hands it, under its own version and then
// every older one, to on_packet and the typed handler of that version's type.
// Every hook and handler of the base does nothing; a consumer overrides the ones
// it needs. Consumers in a hierarchy inherit this class virtually, so they share
// one table of handlers.

#include "packets/catalogue.hpp"
#include "packets/packet_header.hpp"
#include "packets/packet_set.hpp"
#include "packets/views.hpp"

#include <cstdint>

namespace scanlib {

// The view type a typed handler of catalogue index I receives.
template <packet_index I>
using packet_view_t = typename packet_layout_of<I>::view;

// SCANLIB_IN_RUN_A(name) is 1 for the run-A types of packets/handler_runs.def, else 0.
#include "packets/handler_runs.def"
#define SCANLIB_PP_SECOND(a, b, ...) b
#define SCANLIB_PP_SECOND_(...) SCANLIB_PP_SECOND(__VA_ARGS__)
#define SCANLIB_IN_RUN_A(name) SCANLIB_PP_SECOND_(SCANLIB_RUN_A_##name 1, 0, ~)
#define SCANLIB_PP_IF_1(then, otherwise) then
#define SCANLIB_PP_IF_0(then, otherwise) otherwise
#define SCANLIB_PP_IF_(c) SCANLIB_PP_IF_##c
#define SCANLIB_PP_IF(c) SCANLIB_PP_IF_(c)

class basic_packets {
public:
    basic_packets();
    virtual ~basic_packets();

    // Delivers one packet [begin, end), start escape first. Returns false.
    // Raises std::range_error "Missing data for sequence." for a body shorter than
    // the fixed part of the type being delivered, after that step's on_packet.
    virtual bool dispatch(const std::uint32_t* begin, const std::uint32_t* end);

    // Called before each delivery: `current` is the step's (id, version), `frame`
    // the packet's own header.
    virtual void on_packet(const packet_id& current, const packet_frame& frame);

    // The typed handlers, on_<catalogue name>(view): run A, then run B.
#define SCANLIB_HANDLER(name)                                                                  \
    virtual void on_##name(const packet_view_t<catalogue_index::name>& view);
#define SCANLIB_PACKET(index, name, id, version)                                               \
    SCANLIB_PP_IF(SCANLIB_IN_RUN_A(name))(SCANLIB_HANDLER(name), )
#include "packets/catalogue.def"
#undef SCANLIB_PACKET
#define SCANLIB_PACKET(index, name, id, version)                                               \
    SCANLIB_PP_IF(SCANLIB_IN_RUN_A(name))(, SCANLIB_HANDLER(name))
#include "packets/catalogue.def"
#undef SCANLIB_PACKET
#undef SCANLIB_HANDLER

    // A packet whose type the catalogue does not know, with its own id and version;
    // body and end are the handler's own copies.
    virtual void on_unknown(std::uint32_t id, std::uint32_t version, const std::uint32_t*& body,
                            const std::uint32_t*& end);

    packet_set wanted;        // types delivered; all_packets unless a consumer says otherwise
    packet_id_codes id_codes; // one-byte header codes, as this stream's header packets left them
    packet_id current_id;     // (id, version) of the step being delivered

protected:
    // Cleared by dispatch for void_data; a handler clears it to deliver no older
    // versions of the packet it is handling.
    bool more_versions = true;

private:
    void deliver(packet_index index, const packet_frame& frame);
    template <packet_index I>
    using typed_handler = void (basic_packets::*)(const packet_view_t<I>&);
    template <packet_index I>
    void deliver_typed(typed_handler<I> handler, const packet_frame& frame);
};

#undef SCANLIB_PP_SECOND
#undef SCANLIB_PP_SECOND_
#undef SCANLIB_IN_RUN_A
#undef SCANLIB_PP_IF_1
#undef SCANLIB_PP_IF_0
#undef SCANLIB_PP_IF_
#undef SCANLIB_PP_IF

} // namespace scanlib
