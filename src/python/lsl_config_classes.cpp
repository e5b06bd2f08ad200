/*
 * Binds the LSL stream and inlet configurations as two Python classes whose fields are those of
 * data::LslConfig and data::LslInletConfig. Each constructor fills any omitted argument from a
 * default-constructed C++ config. The parameter tables repeat those defaults as text, for example
 * 32 and 250.0, so the two must be kept in step. Each property reads and writes its struct field
 * through get_field and set_field. The class_of specialisations at the end map each C++ type to
 * its class declaration.
 */
#include "python/lsl_config_classes.h"

#include "python/bind/entry.h"

namespace zento::python {

namespace {

using bind::Defaulted;
using bind::Param;
using data::LslConfig;
using data::LslInletConfig;

// The channel count is checked against 32 bits at construction only; the property takes any
// unsigned 64-bit count.
LslConfig make_config(Defaulted<std::string> stream_name, Defaulted<std::string> stream_type,
                      Defaulted<std::uint32_t> channel_count, Defaulted<double> sample_rate,
                      Defaulted<std::string> source_id) {
  // A fresh default config supplies every omitted argument. For example, an omitted channel_count
  // becomes defaults.channel_count narrowed to 32 bits, ready for or_default.
  const LslConfig defaults;
  return {
      .stream_name = std::move(stream_name).or_default(defaults.stream_name),
      .stream_type = std::move(stream_type).or_default(defaults.stream_type),
      .channel_count = std::move(channel_count).or_default(static_cast<std::uint32_t>(defaults.channel_count)),
      .sample_rate = std::move(sample_rate).or_default(defaults.sample_rate),
      .source_id = std::move(source_id).or_default(defaults.source_id),
  };
}

// stream_name takes a std::optional instead of Defaulted. Its signature default is None, which
// passes through unchanged and leaves the field empty.
LslInletConfig make_inlet_config(std::optional<std::string> stream_name, Defaulted<std::string> stream_type,
                                 Defaulted<double> resolve_timeout) {
  // Only stream_type and resolve_timeout fall back to this default config.
  const LslInletConfig defaults;
  return {
      .stream_name = std::move(stream_name),
      .stream_type = std::move(stream_type).or_default(defaults.stream_type),
      .resolve_timeout = std::move(resolve_timeout).or_default(defaults.resolve_timeout),
  };
}

// The text defaults here repeat LslConfig's own defaults, which make_config is what actually
// applies. Changing one without the other makes the signature show a value the constructor does
// not use.
constexpr Param kConfigParams[] = {
    {"stream_name", {}, "...", "'Tolvane-EEG-32Ch'"},
    {"stream_type", {}, "...", "'EEG'"},
    {"channel_count", {}, "32"},
    {"sample_rate", {}, "250.0"},
    {"source_id", {}, "...", "'tolvane-eeg-32ch-001'"},
};
constexpr bind::Signature kConfigConstructor{
    "LslConfig", "__new__", bind::CallKind::Constructor, kConfigParams, {},
    "创建新的 LSL 配置\n\n# Arguments\n* `stream_name` - LSL流名称 (默认: \"Tolvane-EEG-32Ch\")\n"
    "* `stream_type` - 流类型 (默认: \"EEG\")\n* `channel_count` - 通道数 (默认: 32)\n"
    "* `sample_rate` - 采样率 (默认: 250.0)\n* `source_id` - 源标识符 (默认: \"tolvane-eeg-32ch-001\")"};

// The displayed default for stream_name is None, matching the optional parameter of
// make_inlet_config.
constexpr Param kInletParams[] = {
    {"stream_name", {}, "None"},
    {"stream_type", {}, "...", "'Markers'"},
    {"resolve_timeout", {}, "5.0"},
};
constexpr bind::Signature kInletConstructor{"LslInletConfig", "__new__", bind::CallKind::Constructor, kInletParams};

// Same five names as the constructor's parameters, so each keyword and the attribute it fills
// share a name.
constexpr bind::PropertyDecl kConfigProperties[] = {
    {"stream_name", {}, bind::get_field<&LslConfig::stream_name>(), bind::set_field<&LslConfig::stream_name>(), "流名称"},
    {"stream_type", {}, bind::get_field<&LslConfig::stream_type>(), bind::set_field<&LslConfig::stream_type>(),
     "流类型（通常为\"EEG\"）"},
    {"channel_count", {}, bind::get_field<&LslConfig::channel_count>(), bind::set_field<&LslConfig::channel_count>(),
     "通道数"},
    {"sample_rate", {}, bind::get_field<&LslConfig::sample_rate>(), bind::set_field<&LslConfig::sample_rate>(), "采样率"},
    {"source_id", {}, bind::get_field<&LslConfig::source_id>(), bind::set_field<&LslConfig::source_id>(),
     "源ID（唯一标识符）"},
};

constexpr bind::PropertyDecl kInletProperties[] = {
    {"stream_name", {}, bind::get_field<&LslInletConfig::stream_name>(),
     bind::set_field<&LslInletConfig::stream_name>(), "要监听的流名称（可选，为空则监听所有）"},
    {"stream_type", {}, bind::get_field<&LslInletConfig::stream_type>(),
     bind::set_field<&LslInletConfig::stream_type>(), "要监听的流类型（通常为 \"Markers\"）"},
    {"resolve_timeout", {}, bind::get_field<&LslInletConfig::resolve_timeout>(),
     bind::set_field<&LslInletConfig::resolve_timeout>(), "超时时间（秒）"},
};

}  // namespace

// Filed under kBuiltins, like LogLevel, and marked InForkedChild::Works for both the layout and
// the constructor.
constinit const bind::ClassDecl kLslConfig{
    .name = "LslConfig",
    .module = bind::kBuiltins,
    .layout = bind::layout_of<LslConfig, bind::InForkedChild::Works>(),
    .doc = "LSL流配置",
    .constructor = &kConfigConstructor,
    .construct = bind::constructor<kConfigConstructor, &make_config, bind::InForkedChild::Works>(),
    .properties = kConfigProperties,
};

// Built the same way as LslConfig, with the inlet struct, parameters and properties in its place.
constinit const bind::ClassDecl kLslInletConfig{
    .name = "LslInletConfig",
    .module = bind::kBuiltins,
    .layout = bind::layout_of<LslInletConfig, bind::InForkedChild::Works>(),
    .doc = "LSL Inlet 配置",
    .constructor = &kInletConstructor,
    .construct = bind::constructor<kInletConstructor, &make_inlet_config, bind::InForkedChild::Works>(),
    .properties = kInletProperties,
};

}  // namespace zento::python

namespace zento::python::bind {
// Lets generic bind code that names data::LslConfig reach kLslConfig. A type without such a
// specialisation has no class declared here.
template <>
const ClassDecl& class_of<data::LslConfig>() {
  return kLslConfig;
}
template <>
const ClassDecl& class_of<data::LslInletConfig>() {
  return kLslInletConfig;
}
}  // namespace zento::python::bind
