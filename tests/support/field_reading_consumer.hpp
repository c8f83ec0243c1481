#pragma once

// A packet consumer that reads every field of every view it is handed, through the
// views' own accessors, and every body word of unknown packets: run under
// AddressSanitizer it shows any read outside a packet. Each handler then passes the
// view on to the base's handler, so over compressed_packets the packed packets are
// still expanded and the rebuilt ones read as well.

#include "packets/basic_packets.hpp"
#include "compressed/compressed_packets.hpp"
#include "packets/views.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace test_support {

template <class Base>
class field_reader : public Base {
public:
    using Base::Base;

    std::uint64_t checksum = 0; // keeps the reads from being optimised away
    std::uint64_t typed_calls = 0;
    std::uint64_t unknown_calls = 0;

#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run)                    \
    void on_##name(const scanlib::packet_view_t<scanlib::catalogue_index::name>& view) override \
    {                                                                                          \
        ++typed_calls;                                                                         \
        read_view(view);                                                                       \
        Base::on_##name(view);                                                                 \
    }
#include "packets/catalogue.def"

    void on_unknown(std::uint32_t, std::uint32_t version, const std::uint32_t*& body,
                    const std::uint32_t*& end) override
    {
        ++unknown_calls;
        // Once per packet: its older versions bring the same words again.
        if (this->current_id.version != version)
            return;
        for (const std::uint32_t* w = body; w != end; ++w)
            checksum += *w;
    }

private:
    template <class T>
    void add(T value)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof value < sizeof bits ? sizeof value : sizeof bits);
        checksum = checksum * 31 + bits;
    }

    template <class Field>
    void read_field(const scanlib::field_cursor& cursor)
    {
        if constexpr (Field::info.count == 0) {
            add(Field::get(cursor));
        } else {
            for (std::uint64_t j = 0; j < Field::info.count; ++j)
                add(Field::get(cursor, j));
        }
    }

    template <class View, std::size_t... N>
    void read_fixed_fields(const View& view, std::index_sequence<N...>)
    {
        (read_field<decltype(View::field_type(scanlib::field_number<N + 1>{}))>(view.cursor), ...);
    }

    template <class View, std::size_t... N>
    void read_element(const View& view, std::uint64_t i, std::index_sequence<N...>)
    {
        (read_field<decltype(View::element_type(scanlib::field_number<N + 1>{}))>(view.element(i)), ...);
    }

    template <class View>
    void read_view(const View& view)
    {
        read_fixed_fields(view, std::make_index_sequence<View::fields.size()>{});
        if constexpr (View::kind == scanlib::layout_kind::sequence) {
            for (std::uint64_t i = 0; i < view.size(); ++i)
                read_element(view, i, std::make_index_sequence<View::elements.size()>{});
        } else if constexpr (View::kind == scanlib::layout_kind::utf8seq) {
            for (const char c : view.string())
                add(c);
        }
    }
};

using field_reading_consumer = field_reader<scanlib::basic_packets>;
using expanding_field_reader = field_reader<scanlib::compressed_packets>;

} // namespace test_support
