/*
 * Gives tests direct references to a pointcloud engine's state members, plus read access to its
 * flow and csv flags, so a test can set a case up or observe it without feeding packets. Every
 * member accessor goes through engine(), which takes the engine as a pointcloud, so a test's
 * derived engine works as well. A const engine yields const references. The engine_test free
 * functions forward to these accessors under names ending in _of.
 */
#pragma once

// The engine's inner state, for tests that set it up or observe it directly
// where feeding packets would not isolate the case.

#include "pointcloud/emission_ring.hpp"
#include "pointcloud/pointcloud.hpp"

namespace scanlib {

struct pointcloud_test_access {
    // Binding to pointcloud& converts any derived engine to its base before the member is named.
    static pointcloud& engine(pointcloud& e) { return e; }
    static const pointcloud& engine(const pointcloud& e) { return e; }

    // E is deduced with its constness, so auto& becomes a const reference for a const engine and a
    // writable one otherwise.
    template <class E> static auto& units(E& e) { return engine(e).units; }
    template <class E> static auto& clocks(E& e) { return engine(e).clocks; }
    template <class E> static auto& atmosphere(E& e) { return engine(e).atmosphere; }
    template <class E> static auto& corrections(E& e) { return engine(e).corrections; }
    template <class E> static auto& notch(E& e) { return engine(e).notch; }
    template <class E> static auto& mta(E& e) { return engine(e).mta; }
    template <class E> static auto& filter(E& e) { return engine(e).filter; }
    template <class E> static auto& modulation(E& e) { return engine(e).modulation; }
    template <class E> static auto& identity(E& e) { return engine(e).identity; }
    template <class E> static auto& shot(E& e) { return engine(e).shot; }
    template <class E> static auto& channels(E& e) { return engine(e).channels; }
    template <class E> static auto& parameters(E& e) { return engine(e).parameters; }
    template <class E> static auto& targets(E& e) { return engine(e).targets; }
    template <class E> static auto& target_count(E& e) { return engine(e).target_count; }
    // These two take only a const engine and return bool copies, so tests can read the flags but
    // not set them.
    static bool measurement_started(const pointcloud& e) { return e.flow.measurement_started; }
    static bool csv_header_written(const pointcloud& e) { return e.csv.header_written; }
    // Calls the engine's select_notch_gate directly, with no packet to trigger it.
    static void select_notch_gate(pointcloud& e) { e.select_notch_gate(); }
};

} // namespace scanlib

namespace engine_test {

using access = scanlib::pointcloud_test_access;

template <class E> auto& units_of(E& e) { return access::units(e); }
template <class E> auto& clocks_of(E& e) { return access::clocks(e); }
template <class E> auto& atmosphere_of(E& e) { return access::atmosphere(e); }
template <class E> auto& corrections_of(E& e) { return access::corrections(e); }
template <class E> auto& notch_of(E& e) { return access::notch(e); }
template <class E> auto& mta_of(E& e) { return access::mta(e); }
template <class E> auto& filter_of(E& e) { return access::filter(e); }
template <class E> auto& modulation_of(E& e) { return access::modulation(e); }
template <class E> auto& identity_of(E& e) { return access::identity(e); }
template <class E> auto& shot_of(E& e) { return access::shot(e); }
template <class E> auto& channels_of(E& e) { return access::channels(e); }
template <class E> auto& parameters_of(E& e) { return access::parameters(e); }
template <class E> auto& targets_of(E& e) { return access::targets(e); }
template <class E> auto& target_count_of(E& e) { return access::target_count(e); }

} // namespace engine_test
