// First, so that its warning switch covers the property tree's templates.
#include "json_tree.hpp"
#include "pointcloud/parameter_tree.hpp"

#include "packets/views.hpp"
#include "pointcloud/pointcloud.hpp"
#include "engine_access.hpp"
#include "exceptions.hpp"
#include "scanmech/mirrorwheel.hpp"
#include "scanmech/wedge.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace scanlib;
using namespace engine_test;
namespace pt = boost::property_tree;

namespace {

// The body of an rxp_parameters packet holding `text`, announcing `count` characters.
std::vector<std::uint32_t> parameters_body(const std::string& text, std::uint32_t count)
{
    // One word holds the announced character count and the text follows packed four characters to
    // a word, rounded up: a 5-character text takes 1 + (5 + 3) / 4 = 3 words.
    std::vector<std::uint32_t> body(1 + (text.size() + 3) / 4);
    // The announced count may differ from the text's length, so later cases can announce more
    // characters than the body holds, or fewer than the text has.
    rxp_parameters_view::put_char_count(body.data(), count);
    for (std::size_t i = 0; i < text.size(); ++i)
        rxp_parameters_view::put_text_char(body.data(), i, text[i]);
    return body;
}

// Hands one rxp_parameters body to the engine, which parses it and keeps the "pointcloud" object
// for a later apply_parameters; nothing is applied here. A parse error escapes from this call as
// json_parser_error.
void feed(pointcloud& engine, const std::string& text, std::optional<std::uint32_t> count = {})
{
    // With no count given, the announced count is the text's own length, so the whole text is
    // read.
    const std::vector<std::uint32_t> body =
        parameters_body(text, count.value_or(static_cast<std::uint32_t>(text.size())));
    // The view spans exactly the body vector, so the body is the most the engine can read,
    // whatever count was announced.
    engine.on_rxp_parameters(
        make_rxp_parameters_view(body.data(), body.data() + body.size(), true));
}

// Keeps `pointcloud_object` (the text of an object) and applies it.
void apply(pointcloud& engine, const std::string& pointcloud_object)
{
    // The engine keeps only the "pointcloud" member of the document, so the object is wrapped
    // under that key; a text without it would leave an empty kept set.
    feed(engine, "{\"pointcloud\":" + pointcloud_object + "}");
    engine.apply_parameters();
}

// save_parameters writes a bare "pointcloud":{...} member followed by a newline, without outer
// braces; as_document adds them so the text can be fed back in.
std::string saved(pointcloud& engine)
{
    std::ostringstream out;
    engine.save_parameters(out);
    return out.str();
}

// A saved parameter set as the JSON text of an rxp_parameters packet.
std::string as_document(const std::string& saved_text) { return "{" + saved_text + "}"; }

// The wheel starts as a copy of the engine's default model, then gets its own units and three
// facets whose normals lie in the x-z plane at 0, 120 and 240 degrees. The returned reference
// stays usable while the engine's models vector holds the shared pointer.
mirrorwheel& add_wheel(pointcloud& engine)
{
    auto wheel = std::make_shared<mirrorwheel>(channels_of(engine).default_model);
    wheel->line_circle_count = 3000;
    wheel->frame_circle_count = 4000;
    wheel->range_unit = 0.00025;
    wheel->facets = {{{1, 0, 0}, 0.05}, {{-0.5, 0, 0.8660254037844386}, 0.05},
                     {{-0.5, 0, -0.8660254037844386}, 1.0 / 3}};
    // prepare() runs after every field is set and before the wheel joins the engine, as the wedges
    // below also do.
    wheel->prepare();
    // models holds the owning pointer, while channel_models gives the channels their order;
    // scanmech entries are matched to channels by position in channel_models.
    channels_of(engine).models.push_back(wheel);
    channels_of(engine).channel_models.push_back(wheel.get());
    return *wheel;
}

// Fills each of the six tables with `rows` rows of distinct values. Thirds, sevenths, 1e-8 and 1e8
// need all nine significant digits of a float to be written back exactly, so a save and read-back
// round trip catches any lost precision.
void set_dyntrig(pointcloud& engine, std::size_t rows)
{
    filter_of(engine).dyntrig_offset = 0.5f;
    filter_of(engine).dyntrig_scale = 1.0f / 3;
    // Clearing first leaves every table at exactly `rows` entries, whatever was there before.
    for (std::vector<float>* table : filter_of(engine).tables())
        table->clear();
    for (std::size_t i = 0; i < rows; ++i) {
        const float f = static_cast<float>(i + 1);
        filter_of(engine).thra1.push_back(f / 7);
        filter_of(engine).del1.push_back(f * 2);
        filter_of(engine).dec1.push_back(-f / 3);
        filter_of(engine).thra2.push_back(f * 1e-8f);
        filter_of(engine).del2.push_back(f * 1e8f);
        filter_of(engine).dec2.push_back(0.1f * f);
    }
    // Only with the filter on and the table-driven trigger off does a save carry the "dyntrig"
    // group.
    filter_of(engine).on = true;
    filter_of(engine).use_dynamic_trigger = false;
}

// The tables are read row by row across all six, so they must always share one length.
void expect_equal_length_tables(const pointcloud& engine, std::size_t rows)
{
    for (const std::vector<float>* table : filter_of(engine).tables())
        EXPECT_EQ(table->size(), rows);
}

} // namespace

// Keys come out in a fixed order. Unset quantities are written as "nan", and doubles are written
// with 17 significant digits, so 1e-7 appears as "9.9999999999999995e-08".
TEST(PointcloudParameters, AFreshEngineSavesItsDefaultsInOrder)
{
    pointcloud engine(false);
    EXPECT_EQ(saved(engine),
              "\"pointcloud\":{\"type_id\":\"\",\"serial\":\"\",\"build\":\"\","
              "\"unambiguous_range\":\"10000\",\"attenuation\":\"0\",\"pressure\":\"nan\","
              "\"pressure_sl\":\"nan\",\"rel_humidity\":\"nan\",\"rng_scale\":\"nan\","
              "\"delta_rg\":\"0\",\"temperature\":\"nan\",\"group_velocity\":\"300000000\","
              "\"wavelength\":\"nan\",\"sampling_time\":\"nan\","
              "\"pulse_repetition_rate\":\"nan\",\"ampl_unit\":\"0.01\",\"refl_unit\":\"0.01\","
              "\"systime_unit\":\"9.9999999999999995e-08\","
              "\"systime_hr_unit\":\"1.9073486328124999e-13\",\"systime_hr_bits\":\"49\"}\n");
}

// Each optional group is written at its own place: "ident" after "type_id", the gates after
// "unambiguous_range", and the modulation, correction tables and "dyntrig" after
// "systime_hr_bits".
TEST(PointcloudParameters, OptionalGroupsAreSavedOnlyWhenTheyApply)
{
    pointcloud engine(false);
    identity_of(engine).ident = "left";
    mta_of(engine).enabled = true;
    mta_of(engine).gate_low = 0.125;
    mta_of(engine).gate_high = 1.0 / 3;
    modulation_of(engine).intervals = {1.5e-9, 0.1};
    modulation_of(engine).pulse_num_mod_ampl = 3;
    modulation_of(engine).pulse_code_phase_mode = 1;
    modulation_of(engine).pulse_phase_step = 7;
    corrections_of(engine).nrange_delta = 0.5f;
    corrections_of(engine).nrange = {1.0f / 3, -2};
    corrections_of(engine).refltab_delta = 0.25f;
    corrections_of(engine).refltab = {0.1f};
    set_dyntrig(engine, 1);

    const std::string text = saved(engine);
    const auto has = [&](const std::string& part) {
        return text.find(part) != std::string::npos;
    };
    EXPECT_TRUE(has("\"type_id\":\"\",\"ident\":\"left\",\"serial\""));
    // Doubles carry 17 significant digits ("0.33333333333333331"), while floats such as nrange
    // below carry 9 ("0.333333343").
    EXPECT_TRUE(has("\"unambiguous_range\":\"10000\",\"gate_low\":\"0.125\","
                    "\"gate_high\":\"0.33333333333333331\",\"attenuation\""))
        << text;
    // Each dyntrig row is written as one object holding all six columns, and the rows together
    // form the "table" array.
    EXPECT_TRUE(has("\"systime_hr_bits\":\"49\",\"pulse_position_modulation\":{"
                    "\"pulse_num_mod_ampl\":\"3\",\"pulse_code_phase_mode\":\"1\","
                    "\"pulse_phase_step\":\"7\",\"intervals\":[\"1.5e-09\","
                    "\"0.10000000000000001\"]},\"nrange_delta\":\"0.5\","
                    "\"nrange\":[\"0.333333343\",\"-2\"],\"refltab_delta\":\"0.25\","
                    "\"refltab\":[\"0.100000001\"],\"dyntrig\":{\"offset\":\"0.5\","
                    "\"scale\":\"0.333333343\",\"table\":[{\"thra1\":\"0.142857149\","
                    "\"del1\":\"2\",\"dec1\":\"-0.333333343\",\"thra2\":\"9.99999994e-09\","
                    "\"del2\":\"100000000\",\"dec2\":\"0.100000001\"}]}}\n"))
        << text;

    // A zone other than 0 takes the gates out; the table-driven trigger takes
    // the built-in filter's tables out.
    mta_of(engine).zone_setting = 2;
    // Gates are written only while zone_setting is 0. "dyntrig" is written only with the filter on
    // and the table trigger off, and both conditions are checked below.
    filter_of(engine).use_dynamic_trigger = true;
    const std::string without = saved(engine);
    EXPECT_EQ(without.find("gate_low"), std::string::npos);
    EXPECT_EQ(without.find("dyntrig"), std::string::npos);
    filter_of(engine).use_dynamic_trigger = false;
    filter_of(engine).on = false;
    EXPECT_EQ(saved(engine).find("dyntrig"), std::string::npos);
}

// The type_id holds a quote and a newline to check that escaping survives a round trip. delta_rg
// has more digits than a double holds, and the nrange extremes 1e-30 and 3.4e38 must survive
// 9-digit float printing unchanged.
TEST(PointcloudParameters, ASavedSetReadBackAppliesTheSameValues)
{
    pointcloud source(false);
    identity_of(source).type_id = "model \"x\"\n";
    corrections_of(source).delta_rg = -0.0123456789012345678;
    corrections_of(source).nrange_delta = 0.1f;
    corrections_of(source).nrange = {1.0f / 3, 1e-30f, -7.25f, 3.4e38f};
    corrections_of(source).refltab_delta = 1.0f / 7;
    corrections_of(source).refltab = {-1.0f / 9, 0};
    set_dyntrig(source, 3);
    mirrorwheel& wheel = add_wheel(source);
    wheel.line_angle_0 = -17;
    wheel.set_laser_direction({0, 0.1, 0.99498743710662});

    pointcloud target(false);
    mirrorwheel& other_wheel = add_wheel(target);
    feed(target, as_document(saved(source)));
    // The kept tree is the "pointcloud" object itself, so its keys are read at top level.
    EXPECT_EQ(parameters_of(target).kept->tree.get<std::string>("type_id"),
              identity_of(source).type_id);
    target.apply_parameters();

    EXPECT_EQ(corrections_of(target).delta_rg, corrections_of(source).delta_rg);
    EXPECT_EQ(corrections_of(target).nrange_delta, corrections_of(source).nrange_delta);
    EXPECT_EQ(corrections_of(target).nrange, corrections_of(source).nrange);
    EXPECT_EQ(corrections_of(target).refltab_delta, corrections_of(source).refltab_delta);
    EXPECT_EQ(corrections_of(target).refltab, corrections_of(source).refltab);
    EXPECT_EQ(filter_of(target).dyntrig_offset, filter_of(source).dyntrig_offset);
    EXPECT_EQ(filter_of(target).dyntrig_scale, filter_of(source).dyntrig_scale);
    // tables() lists the six tables in the same order for every engine, so index c pairs the same
    // table in both.
    const auto target_tables = filter_of(target).tables();
    const auto source_tables = filter_of(source).tables();
    for (std::size_t c = 0; c < target_tables.size(); ++c)
        EXPECT_EQ(*target_tables[c], *source_tables[c]);
    EXPECT_TRUE(filter_of(target).on);
    EXPECT_FALSE(filter_of(target).use_dynamic_trigger);
    // The target wheel only gets these values through the saved "scanmech" entry; its facets match
    // because add_wheel built both wheels alike.
    EXPECT_EQ(other_wheel.line_angle_0, -17);
    EXPECT_EQ(other_wheel.laser_direction().y, 0.1);
    EXPECT_EQ(other_wheel.laser_direction().z, 0.99498743710662);
    EXPECT_EQ(other_wheel.facets, wheel.facets);

    // What was applied saves as it was saved (the identity is not applied).
    identity_of(target).type_id = identity_of(source).type_id;
    EXPECT_EQ(saved(target), saved(source));
}

// Applying one key changes only that key: once delta_rg is reset, the save matches the default
// save byte for byte, and the filter stays off because no "dyntrig" group came in.
TEST(PointcloudParameters, OnlyDeltaRgChangesOnlyDeltaRg)
{
    pointcloud engine(false);
    const std::string before = saved(engine);
    apply(engine, R"({"delta_rg":"0.25"})");
    EXPECT_EQ(corrections_of(engine).delta_rg, 0.25);
    corrections_of(engine).delta_rg = 0;
    EXPECT_EQ(saved(engine), before);
    EXPECT_FALSE(filter_of(engine).on);
}

// Rows are taken in document order even when "table" is an object with arbitrary keys, one of them
// empty. Within a row each column is looked up by name, so the field order does not matter.
// Applying "dyntrig" turns the filter on and the table trigger off.
TEST(PointcloudParameters, DyntrigRowsAreTakenInOrderWhateverTheirKeys)
{
    pointcloud engine(false);
    filter_of(engine).use_dynamic_trigger = true;
    apply(engine, R"({"dyntrig":{"offset":"1.5","scale":"2","table":{
        "x":{"dec2":"6","del2":"5","thra2":"4","dec1":"3","del1":"2","thra1":"1"},
        "":{"thra1":"10","del1":"20","dec1":"30","thra2":"40","del2":"50","dec2":"60"}}}})");
    EXPECT_EQ(filter_of(engine).dyntrig_offset, 1.5f);
    EXPECT_EQ(filter_of(engine).dyntrig_scale, 2.0f);
    EXPECT_EQ(filter_of(engine).thra1, (std::vector<float>{1, 10}));
    EXPECT_EQ(filter_of(engine).del1, (std::vector<float>{2, 20}));
    EXPECT_EQ(filter_of(engine).dec1, (std::vector<float>{3, 30}));
    EXPECT_EQ(filter_of(engine).thra2, (std::vector<float>{4, 40}));
    EXPECT_EQ(filter_of(engine).del2, (std::vector<float>{5, 50}));
    EXPECT_EQ(filter_of(engine).dec2, (std::vector<float>{6, 60}));
    EXPECT_TRUE(filter_of(engine).on);
    EXPECT_FALSE(filter_of(engine).use_dynamic_trigger);
}

// With "table" absent, all six tables end empty, even though they held four rows before.
TEST(PointcloudParameters, DyntrigWithoutATableEmptiesTheTablesAndSelectsTheFilter)
{
    pointcloud engine(false);
    set_dyntrig(engine, 4);
    filter_of(engine).on = false;
    filter_of(engine).use_dynamic_trigger = true;
    apply(engine, R"({"dyntrig":{"offset":"0","scale":"1"}})");
    expect_equal_length_tables(engine, 0);
    EXPECT_TRUE(filter_of(engine).on);
    EXPECT_FALSE(filter_of(engine).use_dynamic_trigger);
    // The saved set carries the selected filter with its empty table.
    EXPECT_NE(saved(engine).find(R"("dyntrig":{"offset":"0","scale":"1","table":""})"),
              std::string::npos);
}

// A table given as an object is read by value order, like an array. Each step key may come before
// or after its table.
TEST(PointcloudParameters, CorrectionTablesTakeTheirStep)
{
    pointcloud engine(false);
    corrections_of(engine).nrange = {9};
    corrections_of(engine).nrange_delta = 9;
    corrections_of(engine).refltab = {9};
    corrections_of(engine).refltab_delta = 9;
    apply(engine, R"({"nrange_delta":"0.5","nrange":["1","-2.5","1e-3"],)"
                  R"("refltab":{"a":"4","b":"5"},"refltab_delta":"0.125"})");
    EXPECT_EQ(corrections_of(engine).nrange_delta, 0.5f);
    EXPECT_EQ(corrections_of(engine).nrange, (std::vector<float>{1, -2.5f, 1e-3f}));
    EXPECT_EQ(corrections_of(engine).refltab_delta, 0.125f);
    EXPECT_EQ(corrections_of(engine).refltab, (std::vector<float>{4, 5}));

    // A step without its table changes nothing.
    apply(engine, R"({"nrange_delta":"7","refltab_delta":"7"})");
    EXPECT_EQ(corrections_of(engine).nrange_delta, 0.5f);
    EXPECT_EQ(corrections_of(engine).refltab_delta, 0.125f);
    EXPECT_EQ(corrections_of(engine).nrange.size(), 3u);
}

// The property tree keeps duplicate keys, and a lookup by key returns the first of them.
TEST(PointcloudParameters, TheFirstOfRepeatedKeysCounts)
{
    pointcloud engine(false);
    apply(engine, R"({"delta_rg":"1","delta_rg":"2"})");
    EXPECT_EQ(corrections_of(engine).delta_rg, 1.0);
}

// With no channel models, a "scanmech" entry is accepted without error and changes nothing, not
// even the default model; nothing of "scanmech" is saved either.
TEST(PointcloudParameters, ScanmechReachesEveryChannelModelAndOnlyThem)
{
    pointcloud engine(false);
    const double default_range_unit = channels_of(engine).default_model.range_unit;
    apply(engine, R"({"scanmech":{"unknown":{"range_unit":"5"}}})");
    EXPECT_EQ(channels_of(engine).default_model.range_unit, default_range_unit);
    EXPECT_EQ(saved(engine).find("scanmech"), std::string::npos);

    pointcloud source(false);
    mirrorwheel& wheel = add_wheel(source);
    wheel.line_angle_0 = 1234;
    std::ostringstream text;
    text << "{\"pointcloud\":{\"scanmech\":";
    {
        std::ostringstream model;
        // A wheel writes itself as one JSON object keyed by its type, the same form the save uses
        // for each "scanmech" entry.
        model << wheel;
        text << model.str() << "}}";
    }
    mirrorwheel& first = add_wheel(engine);
    mirrorwheel& second = add_wheel(engine);
    // A single entry is given for two wheels; it reaches both, so one entry serves every channel
    // whose model has its type.
    feed(engine, text.str());
    engine.apply_parameters();
    EXPECT_EQ(first.line_angle_0, 1234);
    EXPECT_EQ(second.line_angle_0, 1234);
    EXPECT_EQ(channels_of(engine).default_model.range_unit, default_range_unit);

    // One "scanmech" entry per channel model, in order.
    const std::string saved_text = saved(engine);
    // The save writes one "scanmech" member per channel model; searching again past the first
    // match proves that a second one exists.
    const std::size_t at = saved_text.find("\"scanmech\":{\"mirrorwheel\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(saved_text.find("\"scanmech\":{\"mirrorwheel\"", at + 1), std::string::npos);
}

// With as many entries as channels, entry k goes to channel k, so each channel gets back its own
// values rather than the first entry's.
TEST(PointcloudParameters, EachChannelGetsItsOwnScanmechEntryBack)
{
    // Two wheels and a wedge, saved and applied to an engine with the same
    // channels at their defaults.
    const auto build = [](pointcloud& engine) {
        add_wheel(engine);
        add_wheel(engine);
        auto prism = std::make_shared<wedge>(channels_of(engine).default_model);
        prism->refraction_index = 1.5;
        prism->facet_distance = 0.01;
        prism->prepare();
        channels_of(engine).models.push_back(prism);
        channels_of(engine).channel_models.push_back(prism.get());
    };
    pointcloud source(false);
    build(source);
    // The casts follow the order in which build pushed the models: two wheels, then the wedge.
    static_cast<mirrorwheel*>(channels_of(source).channel_models[0])->line_angle_0 = 111;
    static_cast<mirrorwheel*>(channels_of(source).channel_models[1])->line_angle_0 = 222;
    static_cast<wedge*>(channels_of(source).channel_models[2])->refraction_index = 1.25;

    pointcloud engine(false);
    build(engine);
    feed(engine, as_document(saved(source)));
    engine.apply_parameters();
    EXPECT_EQ(static_cast<mirrorwheel*>(channels_of(engine).channel_models[0])->line_angle_0, 111);
    EXPECT_EQ(static_cast<mirrorwheel*>(channels_of(engine).channel_models[1])->line_angle_0, 222);
    EXPECT_EQ(static_cast<wedge*>(channels_of(engine).channel_models[2])->refraction_index, 1.25);
    EXPECT_EQ(saved(engine), saved(source));
}

TEST(PointcloudParameters, ScanmechEntriesThatDoNotFitTheChannelsAreRefused)
{
    std::ostringstream wheel_text, wedge_text;
    {
        pointcloud models(false);
        // Streaming a model gives its entry text; the wedge is built from the default model only
        // so it can be written out.
        wheel_text << add_wheel(models);
        wedge_text << wedge(channels_of(models).default_model);
    }
    // Repeating the "scanmech" key is how several entries share one object, since the tree keeps
    // duplicates in order.
    const std::string wheel_entry = "\"scanmech\":" + wheel_text.str();
    const std::string wedge_entry = "\"scanmech\":" + wedge_text.str();
    struct refusal {
        const char* what;
        std::string entries;
        const char* message;
    };
    // More entries than channels are refused, and each entry's type must match the model of the
    // channel at its position. A lone entry is matched against every channel, so the wheel fails
    // at the wedge's channel 1.
    const refusal cases[] = {
        {"three entries", wheel_entry + "," + wheel_entry + "," + wheel_entry,
         "3 \"scanmech\" entries for 2 channels"},
        {"a wheel for the wedge", wheel_entry + "," + wheel_entry,
         "the \"scanmech\" entry for channel 1 is of type \"mirrorwheel\", the channel's "
         "model of type \"wedge\""},
        {"one wheel for both", wheel_entry,
         "the \"scanmech\" entry for channel 1 is of type \"mirrorwheel\""},
        {"the wedge first", wedge_entry + "," + wheel_entry,
         "the \"scanmech\" entry for channel 0 is of type \"wedge\""},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        pointcloud engine(false);
        mirrorwheel& wheel = add_wheel(engine);
        auto prism = std::make_shared<wedge>(channels_of(engine).default_model);
        channels_of(engine).models.push_back(prism);
        channels_of(engine).channel_models.push_back(prism.get());
        wheel.line_angle_0 = 7;
        prism->refraction_index = 2;
        feed(engine, "{\"pointcloud\":{" + c.entries + "}}");
        try {
            engine.apply_parameters();
            // Records a failure when apply_parameters returns without throwing.
            ADD_FAILURE() << "no exception";
        } catch (const scanlib_exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Nothing was applied.
        EXPECT_EQ(wheel.line_angle_0, 7);
        EXPECT_EQ(prism->refraction_index, 2);
    }
}

// The second text has no "pointcloud" member, so it replaces the first kept set with an empty one,
// and applying then leaves delta_rg at 0.
TEST(PointcloudParameters, ATextWithoutPointcloudKeepsAnEmptySet)
{
    pointcloud engine(false);
    feed(engine, R"({"pointcloud":{"delta_rg":"3"}})");
    feed(engine, R"({"other":{"delta_rg":"4"}})");
    EXPECT_TRUE(parameters_of(engine).kept->tree.empty());
    engine.apply_parameters();
    EXPECT_EQ(corrections_of(engine).delta_rg, 0.0);
}

TEST(PointcloudParameters, MissingAndUnconvertibleValuesRaiseTheTreesErrors)
{
    enum class error { bad_path, bad_data, parser };
    struct error_case {
        const char* object;
        error expected;
    };
    // Missing keys raise bad_path: a table without its step, a dyntrig group without offset or
    // scale, a row missing a column. Unconvertible values raise bad_data: trailing characters, an
    // object in place of a value, a double overflow, "nan" in a table, and 1e39, which a double
    // holds but a float cannot.
    const error_case cases[] = {
        {R"({"nrange":["1"]})", error::bad_path},
        {R"({"refltab":["1"],"nrange_delta":"1"})", error::bad_path},
        {R"({"dyntrig":{"offset":"1"}})", error::bad_path},
        {R"({"dyntrig":{"scale":"1"}})", error::bad_path},
        {R"({"dyntrig":{"offset":"1","scale":"1","table":[{"thra1":"1"}]}})", error::bad_path},
        {R"({"delta_rg":"abc"})", error::bad_data},
        {R"({"delta_rg":"1.5m"})", error::bad_data},
        {R"({"delta_rg":{"x":"1"}})", error::bad_data},
        {R"({"delta_rg":"1e999"})", error::bad_data},
        {R"({"nrange_delta":"1","nrange":["1","nan"]})", error::bad_data},
        {R"({"nrange_delta":"1e39","nrange":[]})", error::bad_data},
        {R"({"dyntrig":{"offset":"x","scale":"1"}})", error::bad_data},
        // A plain value is written back out as a document, which JSON cannot hold.
        {R"({"scanmech":"wheel"})", error::parser},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.object);
        pointcloud engine(false);
        feed(engine, std::string("{\"pointcloud\":") + c.object + "}");
        // Each expected kind is mapped onto its exception type from the property tree library.
        switch (c.expected) {
        case error::bad_path: EXPECT_THROW(engine.apply_parameters(), pt::ptree_bad_path); break;
        case error::bad_data: EXPECT_THROW(engine.apply_parameters(), pt::ptree_bad_data); break;
        case error::parser:
            EXPECT_THROW(engine.apply_parameters(), pt::json_parser::json_parser_error);
            break;
        }
    }
}

TEST(PointcloudParameters, AFailingDyntrigRowLeavesTheTablesOfOneLength)
{
    pointcloud engine(false);
    // The second row has no "dec2", so the first row is taken and then the second fails.
    feed(engine, R"({"pointcloud":{"dyntrig":{"offset":"1","scale":"1","table":[
        {"thra1":"1","del1":"2","dec1":"3","thra2":"4","del2":"5","dec2":"6"},
        {"thra1":"1","del1":"2","dec1":"3","thra2":"4","del2":"5"}]}}})");
    EXPECT_THROW(engine.apply_parameters(), pt::ptree_bad_path);
    // No column of the failed row is left behind, so all six tables stay at the one complete row.
    expect_equal_length_tables(engine, 1);
    // The tables stay usable: a save reads every table at every row.
    filter_of(engine).on = true;
    EXPECT_NE(saved(engine).find(R"("dec2":"6"}])"), std::string::npos);
}

TEST(PointcloudParameters, GarbledTextRaisesTheParsersError)
{
    // Empty input, an unclosed object, trailing junk after a complete document, an unterminated
    // member, a trailing comma and bytes that are not valid text.
    const char* texts[] = {
        "",
        "{",
        R"({"pointcloud":{"delta_rg":1.5}})" "x",
        R"({"pointcloud":{"delta_rg":"1.5})",
        R"({"pointcloud":[1,2,}})",
        "\xff\xfe",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        pointcloud engine(false);
        EXPECT_THROW(feed(engine, text), pt::json_parser::json_parser_error);
        // After a parse failure the engine keeps an empty set.
        EXPECT_TRUE(parameters_of(engine).kept->tree.empty());
    }
}

TEST(PointcloudParameters, DeepNestingIsRefusedBeforeParsing)
{
    const auto nested = [](std::size_t depth) {
        // The document and "pointcloud" are the first two levels.
        std::string text = "{\"pointcloud\":{\"x\":";
        // The document and "pointcloud" objects give two levels and depth - 2 brackets give the
        // rest, so nested(64) nests 64 levels. The middle string holds ]"[{ with an escaped quote,
        // which must neither end the string nor count as nesting.
        text += std::string(depth - 2, '[') + "\"]\\\"[{\"" + std::string(depth - 2, ']');
        return text + "}}";
    };
    pointcloud engine(false);
    feed(engine, nested(64)); // the brackets inside the string do not count
    // "x" holds the single outermost array.
    EXPECT_EQ(parameters_of(engine).kept->tree.get_child("x").size(), 1u);
    EXPECT_THROW(feed(engine, nested(65)), pt::json_parser::json_parser_error);
    // Far too deep for the recursive reader's stack.
    EXPECT_THROW(feed(engine, "{\"pointcloud\":" + std::string(1 << 20, '[')),
                 pt::json_parser::json_parser_error);
}

TEST(PointcloudParameters, TheCharacterCountIsHonouredWithinTheBody)
{
    // The trailing space brings the text to 32 characters, eight whole words, so no padding
    // follows it in the body.
    const std::string text = R"({"pointcloud":{"delta_rg":"2"}} )"; // whole words
    ASSERT_EQ(text.size() % 4, 0u);
    {
        // A count beyond the body reads what the body holds.
        pointcloud engine(false);
        // All-ones announces far more characters than the 8-word text area holds; only the body's
        // characters are read.
        feed(engine, text, 0xFFFFFFFFu);
        engine.apply_parameters();
        EXPECT_EQ(corrections_of(engine).delta_rg, 2.0);
    }
    {
        // A count short of the text cuts the text.
        pointcloud engine(false);
        // Twenty characters end inside the text, leaving an unclosed document.
        EXPECT_THROW(feed(engine, text, 20), pt::json_parser::json_parser_error);
        // The body holds 39 characters, but the count of 32 stops the reader before "garbage".
        feed(engine, text + R"(garbage)", static_cast<std::uint32_t>(text.size()));
        engine.apply_parameters();
        EXPECT_EQ(corrections_of(engine).delta_rg, 2.0);
    }
}

TEST(PointcloudParameters, OnlyTheSetKeptAtMeasurementStartIsApplied)
{
    const auto packet = [](std::uint32_t id, std::vector<std::uint32_t> body) {
        // A packet is an all-ones word, then the id in the upper 16 bits of the next word, then
        // the body; 119 is the rxp_parameters id used by the lambda below.
        std::vector<std::uint32_t> words{0xFFFFFFFFu, id << 16};
        words.insert(words.end(), body.begin(), body.end());
        return words;
    };
    const auto parameters = [&](const std::string& text) {
        return packet(119, parameters_body(text, static_cast<std::uint32_t>(text.size())));
    };
    const std::vector<std::vector<std::uint32_t>> stream = {
        parameters(R"({"pointcloud":{"delta_rg":"1"}})"),
        parameters(R"({"pointcloud":{"delta_rg":"2"}})"),
        packet(31, {}), // meas_start
        parameters(R"({"pointcloud":{"delta_rg":"3"}})"),
        packet(31, {}),
    };
    pointcloud engine(false);
    for (std::size_t i = 0; i < stream.size(); ++i) {
        // dispatch reads the header to route each packet; rxp_parameters packets only replace the
        // kept set.
        engine.dispatch(stream[i].data(), stream[i].data() + stream[i].size());
        if (i == 2) {
            // The first measurement start applies the set kept at that moment, the second of the
            // two sent before it.
            EXPECT_EQ(corrections_of(engine).delta_rg, 2.0);
        }
    }
    // The later measurement start does not apply the newer set: delta_rg stays 2 while the kept
    // tree already holds 3.
    EXPECT_EQ(corrections_of(engine).delta_rg, 2.0);
    EXPECT_EQ(parameters_of(engine).kept->tree.get<double>("delta_rg"), 3.0);
}
