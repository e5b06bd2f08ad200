/*
 * Python filter classes over the dsp library, in two kinds. SosFilter and NotchFilter hold a
 * cascade of sections fixed at creation, and their `apply` filters a whole signal with zero phase
 * while only reading the object. SosFilter objects come only from its four static factories, which
 * turn an order out of range into ValueError. The four streaming classes store the dsp filter
 * structs themselves: `filter` and `apply` advance that stored state, so each call continues from
 * where the last one left off, and their properties read the struct's fields. Other refusals
 * become panics.
 */
#include "python/signal/filter_classes.h"

#include "dsp/butterworth.h"
#include "dsp/notch.h"
#include "dsp/recursive_filters.h"
#include "dsp/zero_phase.h"
#include "python/bind/entry.h"
#include "python/signal/dsp_error_text.h"
#include "python/signal/samples.h"

namespace zento::python {
namespace {

// The two zero-phase classes: a cascade fixed at creation.
struct SosFilter {
  // The sections come straight from the design. They are never changed afterwards, since `apply`
  // receives the object as bind::Shared.
  dsp::SosSections sections;
};
// Filled by construct_notch from dsp::design_notch. No refusal can occur on this path.
struct NotchFilter {
  dsp::SosSections sections;
};

// The dsp error is wrapped into dsp::ZeroPhaseError so describe() can choose its text. For
// example, a signal no longer than the padding raises a panic naming both counts.
template <class Cascade>
std::vector<double> apply_zero_phase(bind::Shared<Cascade> self, Samples signal) {
  auto result = dsp::zero_phase_filter(self->sections, signal.values);
  if (!result) throw bind::Panic(describe(dsp::ZeroPhaseError{result.error()}));
  return std::move(result).value();
}

// Declared here because the factories below call it, while its definition needs kSosFilter, which
// is defined further down.
bind::PyResult<bind::Object> sos_filter(Result<dsp::SosSections, dsp::DesignError> design);

// The order converts as a 32-bit unsigned value (OverflowError outside it); the designers refuse
// 0 and orders above 64.
bind::PyResult<bind::Object> create_low_pass(std::uint32_t order, double fs, double lowcut) {
  // The design's result passes unchecked to sos_filter. There an order of 0 or above the maximum
  // becomes ValueError, and any other refusal becomes a panic.
  return sos_filter(dsp::design_low_pass(order, fs, lowcut));
}
bind::PyResult<bind::Object> create_high_pass(std::uint32_t order, double fs, double highcut) {
  return sos_filter(dsp::design_high_pass(order, fs, highcut));
}
bind::PyResult<bind::Object> create_band_pass(std::uint32_t order, double fs, double lowcut, double highcut) {
  return sos_filter(dsp::design_band_pass(order, fs, lowcut, highcut));
}
bind::PyResult<bind::Object> create_band_stop(std::uint32_t order, double fs, double lowcut, double highcut) {
  return sos_filter(dsp::design_band_stop(order, fs, lowcut, highcut));
}

// The design's sections are stored as they are; nothing here checks f0, fs or quality.
NotchFilter construct_notch(double f0, double fs, double quality) { return {dsp::design_notch(f0, fs, quality)}; }

// The dsp makers receive the cutoffs unchecked.
dsp::LowPassFilter construct_low_pass(double fs, double fl) { return dsp::make_low_pass(fs, fl); }
dsp::HighPassFilter construct_high_pass(double fs, double fu) { return dsp::make_high_pass(fs, fu); }

// This guard is shared by both band constructors. It raises a panic, before any filter is made,
// whenever dsp::band_edges_ordered(fl, fu) returns false.
void check_band_edges(double fl, double fu) {
  if (!dsp::band_edges_ordered(fl, fu)) {
    throw bind::Panic("ERROR: Lower half-power frequency is smaller than higher half-power frequency");
  }
}
dsp::BandPassFilter construct_band_pass(double fs, double fl, double fu) {
  check_band_edges(fl, fu);
  return dsp::make_band_pass(fs, fl, fu);
}
dsp::BandStopFilter construct_band_stop(double fs, double fl, double fu) {
  check_band_edges(fl, fu);
  return dsp::make_band_stop(fs, fl, fu);
}

// The streaming methods: `filter` overwrites the converted buffer with the outputs and returns
// it; `apply` runs one sample.
template <class Filter>
std::vector<double> filter_samples(bind::Mut<Filter> self, Samples samples) {
  // dsp::run writes each output over its input in samples.values. Returning that vector by move
  // sends the same buffer back without a copy.
  dsp::run(*self, samples.values);
  return std::move(samples.values);
}
template <class Filter>
double apply_sample(bind::Mut<Filter> self, double input) {
  // Each call consumes one input and returns one output, advancing the state kept in *self.
  return dsp::step(*self, input);
}

// These are the Python parameter names for each signature, given in positional order.
constexpr bind::Param kSignal[] = {{"signal"}};
constexpr bind::Param kLowPassFactory[] = {{"order"}, {"fs"}, {"lowcut"}};
constexpr bind::Param kHighPassFactory[] = {{"order"}, {"fs"}, {"highcut"}};
constexpr bind::Param kBandFactory[] = {{"order"}, {"fs"}, {"lowcut"}, {"highcut"}};
constexpr bind::Param kNotchParams[] = {{"f0"}, {"fs"}, {"quality"}};
constexpr bind::Param kLowPassParams[] = {{"fs"}, {"fl"}};
constexpr bind::Param kHighPassParams[] = {{"fs"}, {"fu"}};
constexpr bind::Param kBandParams[] = {{"fs"}, {"fl"}, {"fu"}};
// `iter` names the sequence argument of each streaming class's `filter`.
constexpr bind::Param kIter[] = {{"iter"}};
constexpr bind::Param kInput[] = {{"input"}};

// A static method on SosFilter. The last field is the return type written into the stub.
constexpr bind::Signature kSosCreateLowPass{"SosFilter", "create_low_pass", bind::CallKind::StaticMethod, kLowPassFactory,
                                            "SosFilter"};
constexpr bind::Signature kSosCreateHighPass{"SosFilter", "create_high_pass", bind::CallKind::StaticMethod,
                                             kHighPassFactory, "SosFilter"};
constexpr bind::Signature kSosCreateBandPass{"SosFilter", "create_band_pass", bind::CallKind::StaticMethod, kBandFactory,
                                             "SosFilter"};
constexpr bind::Signature kSosCreateBandStop{"SosFilter", "create_band_stop", bind::CallKind::StaticMethod, kBandFactory,
                                             "SosFilter"};
constexpr bind::Signature kSosApply{"SosFilter", "apply", bind::CallKind::Method, kSignal};

// The four factories plus the zero-phase `apply`. SosFilter has no other entry points.
constexpr bind::FunctionDecl kSosMethods[] = {
    bind::def<kSosCreateLowPass, &create_low_pass, bind::InForkedChild::Works>(),
    bind::def<kSosCreateHighPass, &create_high_pass, bind::InForkedChild::Works>(),
    bind::def<kSosCreateBandPass, &create_band_pass, bind::InForkedChild::Works>(),
    bind::def<kSosCreateBandStop, &create_band_stop, bind::InForkedChild::Works>(),
    bind::def<kSosApply, &apply_zero_phase<SosFilter>, bind::InForkedChild::Works>(),
};

constexpr bind::Signature kNotchConstructor{"NotchFilter", "__new__", bind::CallKind::Constructor, kNotchParams};
constexpr bind::Signature kNotchApply{"NotchFilter", "apply", bind::CallKind::Method, kSignal};
// NotchFilter's only method is the shared zero-phase `apply`. Its sections come from its
// constructor instead of a factory.
constexpr bind::FunctionDecl kNotchMethods[] = {bind::def<kNotchApply, &apply_zero_phase<NotchFilter>, bind::InForkedChild::Works>()};

// One declaration set per streaming class: constructor, `filter`, `apply`.
template <class Filter, const char* Name>
struct StreamingMethods {
  // `Name` is the class name array, so each generated signature names the same class as its
  // ClassDecl.
  static constexpr bind::Signature kFilter{Name, "filter", bind::CallKind::Method, kIter};
  static constexpr bind::Signature kApply{Name, "apply", bind::CallKind::Method, kInput};
  static constexpr bind::FunctionDecl kMethods[] = {
      bind::def<kFilter, &filter_samples<Filter>, bind::InForkedChild::Works>(),
      bind::def<kApply, &apply_sample<Filter>, bind::InForkedChild::Works>(),
  };
};

// These arrays give each name a fixed address, so it can be a template argument where a string
// literal cannot. The same arrays are used as the ClassDecl names below.
constexpr char kLowPassName[] = "LowPassFilter";
constexpr char kHighPassName[] = "HighPassFilter";
constexpr char kBandPassName[] = "BandPassFilter";
constexpr char kBandStopName[] = "BandStopFilter";

using LowPassMethods = StreamingMethods<dsp::LowPassFilter, kLowPassName>;
using HighPassMethods = StreamingMethods<dsp::HighPassFilter, kHighPassName>;
using BandPassMethods = StreamingMethods<dsp::BandPassFilter, kBandPassName>;
using BandStopMethods = StreamingMethods<dsp::BandStopFilter, kBandStopName>;

constexpr bind::Signature kLowPassConstructor{kLowPassName, "__new__", bind::CallKind::Constructor, kLowPassParams};
constexpr bind::Signature kHighPassConstructor{kHighPassName, "__new__", bind::CallKind::Constructor, kHighPassParams};
constexpr bind::Signature kBandPassConstructor{kBandPassName, "__new__", bind::CallKind::Constructor, kBandParams};
constexpr bind::Signature kBandStopConstructor{kBandStopName, "__new__", bind::CallKind::Constructor, kBandParams};

// Six property entries, filled by second_order_properties.
template <class Filter>
using SecondOrderProperties = std::array<bind::PropertyDecl, 6>;

template <class Filter>
constexpr SecondOrderProperties<Filter> second_order_properties() {
  // The order a, d1, d2, w0, w1, w2 is the order in which the class lists its properties.
  return {{{"a", {}, bind::get_field<&Filter::a>()},
           {"d1", {}, bind::get_field<&Filter::d1>()},
           {"d2", {}, bind::get_field<&Filter::d2>()},
           {"w0", {}, bind::get_field<&Filter::w0>()},
           {"w1", {}, bind::get_field<&Filter::w1>()},
           {"w2", {}, bind::get_field<&Filter::w2>()}}};
}

template <class Filter>
constexpr std::array<bind::PropertyDecl, 10> fourth_order_properties() {
  // The four-coefficient variant: a, d1–d4 and w0–w4, ten entries in all.
  return {{{"a", {}, bind::get_field<&Filter::a>()},
           {"d1", {}, bind::get_field<&Filter::d1>()},
           {"d2", {}, bind::get_field<&Filter::d2>()},
           {"d3", {}, bind::get_field<&Filter::d3>()},
           {"d4", {}, bind::get_field<&Filter::d4>()},
           {"w0", {}, bind::get_field<&Filter::w0>()},
           {"w1", {}, bind::get_field<&Filter::w1>()},
           {"w2", {}, bind::get_field<&Filter::w2>()},
           {"w3", {}, bind::get_field<&Filter::w3>()},
           {"w4", {}, bind::get_field<&Filter::w4>()}}};
}

constexpr auto kLowPassProperties = second_order_properties<dsp::LowPassFilter>();
constexpr auto kHighPassProperties = second_order_properties<dsp::HighPassFilter>();
constexpr auto kBandPassProperties = fourth_order_properties<dsp::BandPassFilter>();
// Band-stop has the ten fourth-order entries plus r and s. Indices 0–9 are copied from
// fourth_order_properties, then 10 and 11 are filled. Changing either array's size means changing
// these indices too.
constexpr std::array<bind::PropertyDecl, 12> kBandStopProperties = [] {
  std::array<bind::PropertyDecl, 12> all{};
  const auto fourth = fourth_order_properties<dsp::BandStopFilter>();
  for (std::size_t i = 0; i < fourth.size(); ++i) all[i] = fourth[i];
  all[10] = {"r", {}, bind::get_field<&dsp::BandStopFilter::r>()};
  all[11] = {"s", {}, bind::get_field<&dsp::BandStopFilter::s>()};
  return all;
}();

}  // namespace

// NotchFilter and SosFilter are declared under bind::kModuleName, while the streaming classes use
// bind::kBuiltins.
constinit const bind::ClassDecl kNotchFilter{
    .name = "NotchFilter",
    .module = bind::kModuleName,
    .layout = bind::layout_of<NotchFilter, bind::InForkedChild::Works>(),
    .constructor = &kNotchConstructor,
    .construct = bind::constructor<kNotchConstructor, &construct_notch, bind::InForkedChild::Works>(),
    .methods = kNotchMethods,
};

// No constructor is declared here, so the factories, through sos_filter and bind::new_instance,
// are the way an instance is made.
constinit const bind::ClassDecl kSosFilter{
    .name = "SosFilter",
    .module = bind::kModuleName,
    .layout = bind::layout_of<SosFilter, bind::InForkedChild::Works>(),
    .methods = kSosMethods,
};

// The instance's storage is the dsp::LowPassFilter itself. Its `filter` and `apply` work on that
// storage in place, and its properties read it.
constinit const bind::ClassDecl kLowPassFilter{
    .name = kLowPassName,
    .module = bind::kBuiltins,
    .layout = bind::layout_of<dsp::LowPassFilter, bind::InForkedChild::Works>(),
    .constructor = &kLowPassConstructor,
    .construct = bind::constructor<kLowPassConstructor, &construct_low_pass, bind::InForkedChild::Works>(),
    .methods = LowPassMethods::kMethods,
    .properties = kLowPassProperties,
};

constinit const bind::ClassDecl kHighPassFilter{
    .name = kHighPassName,
    .module = bind::kBuiltins,
    .layout = bind::layout_of<dsp::HighPassFilter, bind::InForkedChild::Works>(),
    .constructor = &kHighPassConstructor,
    .construct = bind::constructor<kHighPassConstructor, &construct_high_pass, bind::InForkedChild::Works>(),
    .methods = HighPassMethods::kMethods,
    .properties = kHighPassProperties,
};

// The constructor goes through construct_band_pass, so an edge pair that check_band_edges refuses
// raises before any filter exists.
constinit const bind::ClassDecl kBandPassFilter{
    .name = kBandPassName,
    .module = bind::kBuiltins,
    .layout = bind::layout_of<dsp::BandPassFilter, bind::InForkedChild::Works>(),
    .constructor = &kBandPassConstructor,
    .construct = bind::constructor<kBandPassConstructor, &construct_band_pass, bind::InForkedChild::Works>(),
    .methods = BandPassMethods::kMethods,
    .properties = kBandPassProperties,
};

// Uses the twelve-entry property table, the only class with r and s.
constinit const bind::ClassDecl kBandStopFilter{
    .name = kBandStopName,
    .module = bind::kBuiltins,
    .layout = bind::layout_of<dsp::BandStopFilter, bind::InForkedChild::Works>(),
    .constructor = &kBandStopConstructor,
    .construct = bind::constructor<kBandStopConstructor, &construct_band_stop, bind::InForkedChild::Works>(),
    .methods = BandStopMethods::kMethods,
    .properties = kBandStopProperties,
};

namespace {

// A new SosFilter holding the design's sections.
bind::PyResult<bind::Object> sos_filter(Result<dsp::SosSections, dsp::DesignError> design) {
  // designed() returns an Err for an order out of range. For any other refusal it throws a panic
  // itself.
  auto sections = designed(std::move(design));
  if (!sections) return Err{std::move(sections).error()};
  // The new object takes ownership of the sections by move.
  return bind::new_instance(kSosFilter, SosFilter{std::move(*sections)});
}

}  // namespace

}  // namespace zento::python
