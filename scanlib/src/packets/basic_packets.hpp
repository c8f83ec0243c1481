#pragma once

// The base of every packet consumer. dispatch() decodes a framed packet's header,
// finds its type in the catalogue and hands it, under its own version and then
// every older version that names another type, to on_packet and the typed handler
// of that version's type.
// A consumer class that nothing derives from may have them called directly
// instead of through the virtual table: see packets/direct_dispatch.hpp.
// Every hook and handler of the base does nothing; a consumer overrides the ones
// it needs. Consumers in a hierarchy inherit this class virtually, so they share
// one table of handlers.

#include "packets/catalogue.hpp"
#include "packets/packet_header.hpp"
#include "packets/packet_set.hpp"
#include "packets/views_fwd.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace scanlib {

class basic_packets {
public:
    basic_packets();
    virtual ~basic_packets();

    // Delivers one packet [begin, end), start escape first. Returns false.
    // Raises std::range_error "Missing data for sequence." for a body shorter than
    // the fixed part of the type being delivered, after that step's on_packet.
    // Inline, so that a caller that knows the consumer's final class has it inlined.
    virtual bool dispatch(const std::uint32_t* begin, const std::uint32_t* end);

    // Called before each delivery: `current` is the step's (id, version), `frame`
    // the packet's own header.
    virtual void on_packet(const packet_id& current, const packet_frame& frame);

    // The typed handlers, on_<catalogue name>(view): run A, then run B, as the run
    // column of catalogue.def places them. A run other than A or B leaves an
    // undefined SCANLIB_IN_RUN_* name behind and does not compile.
#define SCANLIB_IN_RUN_A_A(declaration) declaration
#define SCANLIB_IN_RUN_A_B(declaration)
#define SCANLIB_IN_RUN_B_A(declaration)
#define SCANLIB_IN_RUN_B_B(declaration) declaration
#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run)                    \
    SCANLIB_IN_RUN_A_##run(virtual void on_##name(const packet_view_t<index>& view);)
#include "packets/catalogue.def"
#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run)                    \
    SCANLIB_IN_RUN_B_##run(virtual void on_##name(const packet_view_t<index>& view);)
#include "packets/catalogue.def"
#undef SCANLIB_IN_RUN_A_A
#undef SCANLIB_IN_RUN_A_B
#undef SCANLIB_IN_RUN_B_A
#undef SCANLIB_IN_RUN_B_B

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

    // From now on, dispatch calls on_packet and the typed handlers of `consumer`,
    // this very object as its final class, without virtual dispatch. Defined in
    // packets/direct_dispatch.hpp, which the caller includes.
    template <class Consumer>
    void deliver_directly(Consumer& consumer) noexcept;

private:
    // The catalogue index of (id, version), from a small cache: a stream uses a
    // few types again and again.
    struct index_slot {
        // (id << 32) | version, compared as one word; no header decodes to the
        // empty slot's key.
        std::uint64_t key = ~std::uint64_t{0};
        packet_index index = catalogue_index::unknown;
    };
    static std::uint64_t key_of(const packet_id& id) noexcept
    {
        return std::uint64_t{id.id} << 32 | id.version;
    }
    packet_index index_of(const packet_id& id) noexcept
    {
        index_slot& slot = index_slots[(id.id * 31u + id.version) % index_slots.size()];
        if (slot.key != key_of(id)) [[unlikely]]
            slot = {key_of(id), packet_index_of(id)};
        return slot.index;
    }
    std::array<index_slot, 64> index_slots;

    // Entry I calls on_packet, builds the view of catalogue index I over the
    // frame's body and calls its typed handler. With Consumer = basic_packets the
    // calls go through the virtual table; a final consumer class has its own
    // table, whose calls need none.
    using deliverer = void (*)(basic_packets&, const packet_frame&);
    template <class Consumer>
    static const deliverer deliverers_for[packet_catalogue_size];
    // Entry I delivers the whole walk of a packet whose type is catalogue index
    // I, its steps laid out one after the other: a step costs no lookup and no
    // indirect call.
    using walker = void (*)(basic_packets&, const packet_frame&);
    template <class Consumer>
    static const walker walkers_for[packet_catalogue_size];
    template <class Consumer, packet_index First>
    static void walk(basic_packets& self, const packet_frame& frame);
    // One step of a walk, under `version` unless it is the first; whether the
    // walk goes on.
    template <class Consumer, packet_index I, bool First>
    bool deliver_step(const packet_frame& frame, std::uint32_t version);
    // walkers_for<basic_packets>, the table every consumer starts with.
    static const walker* const virtual_walkers;
    // The object a table's calls go to.
    template <class Consumer>
    static Consumer& consumer_of(basic_packets& self) noexcept
    {
        if constexpr (std::is_same_v<Consumer, basic_packets>)
            return self;
        else
            return *static_cast<Consumer*>(self.delivery_.consumer);
    }

    // The view a typed handler of catalogue index I receives; refuses a body cut
    // short of the type's fixed part and loads the id codes of a header.
    template <packet_index I>
    static packet_view_t<I> checked_view(basic_packets& self, const packet_frame& frame);
    [[noreturn]] static void throw_missing_data();

    // The walks in use and the consumer they call. A copy of a consumer
    // starts over with the virtual calls: the pointer would name the original.
    struct delivery {
        const walker* table = virtual_walkers;
        void* consumer = nullptr;
        delivery() = default;
        delivery(const delivery&) noexcept {}
        delivery& operator=(const delivery&) noexcept { return *this; }
    };
    delivery delivery_;
};

inline bool basic_packets::dispatch(const std::uint32_t* begin, const std::uint32_t* end)
{
    const packet_frame frame = decode_packet_header(begin, end, id_codes);
    more_versions = true;
    // The first step's id, set from the values just decoded: read back from the
    // frame as one word, they would have to wait for their two stores.
    current_id = frame.packet();
    delivery_.table[index_of(current_id)](*this, frame);
    return false;
}

} // namespace scanlib
