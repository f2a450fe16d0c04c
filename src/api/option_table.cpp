// The table of the numeric analysis options.

#include "api/option_table.h"

#include <array>
#include <string>

#include "core/limits.h"
#include "core/message_format.h"
#include "f0/palix.h"
#include "f0/robust_f0.h"

namespace trivox {
namespace {

using detail::Format;

// Every range is the library's own (core/limits.h and the F0 stages' exported ranges), which its
// option checker applies to every caller.
constexpr std::array<NumericOptionEntry, 7> kNumericOptions = {{
    {"--f0-floor", "f0_floor_hz", "HZ", "Hz", kMinF0FloorHz, kMaxF0FloorHz, false,
     "lowest F0 searched",
     "below 71 Hz it also lowers the envelope's own-window range and enlarges the transform",
     [](const AnalysisOptions& o) { return o.f0_floor_hz; },
     [](AnalysisOptions& o, double v) { o.f0_floor_hz = v; }},
    {"--f0-ceil", "f0_ceil_hz", "HZ", "Hz", kMinF0CeilHz, kMaxF0CeilHz, false,
     "highest F0 searched", "at most half the sampling frequency, and above the floor",
     [](const AnalysisOptions& o) { return o.f0_ceil_hz; },
     [](AnalysisOptions& o, double v) { o.f0_ceil_hz = v; }},
    {"--frame-period", "frame_period_ms", "MS", "ms", kMinFramePeriodMs, kMaxFramePeriodMs, false,
     "spacing of the frame grid", "", [](const AnalysisOptions& o) { return o.frame_period_ms; },
     [](AnalysisOptions& o, double v) { o.frame_period_ms = v; }},
    {"--f0-bands-per-octave", "f0_bands_per_octave", "N", "", kPalixMinBandsPerOctave,
     kPalixMaxBandsPerOctave, false, "band filters per octave of the PALIX filter bank", "",
     [](const AnalysisOptions& o) { return o.f0_bands_per_octave; },
     [](AnalysisOptions& o, double v) { o.f0_bands_per_octave = v; }},
    {"--f0-decimation-ratio", "f0_decimation_ratio", "R", "", 1.0, kPalixMaxDecimationRatio, true,
     "decimation of the signal before the PALIX filter bank", "",
     [](const AnalysisOptions& o) { return static_cast<double>(o.f0_decimation_ratio); },
     [](AnalysisOptions& o, double v) { o.f0_decimation_ratio = static_cast<int>(v); }},
    {"--voicing-threshold", "robust_f0.voicing_threshold_strength", "S", "", 0.0,
     kMostRobustStrength, false,
     "robust method: strength a frame's periodicity must beat to be voiced",
     "lower voices more frames",
     [](const AnalysisOptions& o) { return o.robust_f0.voicing_threshold_strength; },
     [](AnalysisOptions& o, double v) { o.robust_f0.voicing_threshold_strength = v; }},
    {"--octave-jump-cost", "robust_f0.octave_jump_cost_per_octave", "C", "", 0.0, kMostRobustCost,
     false, "robust method: path cost per octave of F0 change between frames",
     "higher holds the F0 steadier",
     [](const AnalysisOptions& o) { return o.robust_f0.octave_jump_cost_per_octave; },
     [](AnalysisOptions& o, double v) { o.robust_f0.octave_jump_cost_per_octave = v; }},
}};

}  // namespace

// The span points into the constexpr table, which lives as long as the program, so a caller may
// keep the span and the string views of its entries without copying them.
std::span<const NumericOptionEntry> NumericAnalysisOptions() { return kNumericOptions; }

// The two PALIX fields are matched by their full names, so a further field that only PALIX reads
// has to be added here by hand, while a new field of robust_f0 is caught by its prefix. A name
// that is in no table falls through to nothing, just as a field shared by the methods does.
std::optional<F0Method> OnlyMethodReading(std::string_view field) {
  if (field == "f0_bands_per_octave" || field == "f0_decimation_ratio") return F0Method::kPalix;
  if (field.starts_with("robust_f0.")) return F0Method::kRobust;
  return std::nullopt;
}

// The getter runs on a freshly built record, so a default changed in AnalysisOptions reaches the
// help, the Python sentence and the README row without an edit here.
double DefaultValue(const NumericOptionEntry& entry) { return entry.get(AnalysisOptions{}); }

// %g keeps six significant digits and drops trailing zeros, so limits of 0.0 and 1.0 read "0 ...
// 1"; a limit with more digits would be shown rounded.
std::string RangeText(const NumericOptionEntry& entry) {
  std::string text = Format("%g ... %g", entry.min, entry.max);
  if (!entry.unit.empty()) text.append(" ").append(entry.unit);
  return text;
}

// The result is a view into the entry's own field text, not a copy. For
// "robust_f0.voicing_threshold_strength" the last dot is at index 9 and the keyword starts at 10;
// a field without a dot is returned whole.
std::string_view PythonKeyword(const NumericOptionEntry& entry) {
  const std::size_t dot = entry.field.rfind('.');
  return dot == std::string_view::npos ? entry.field : entry.field.substr(dot + 1);
}

// The parts are joined in a fixed order: keyword, help, range, default, note. The help and note
// texts therefore carry no full stop of their own, since the closing one is added here.
std::string PythonDocSentence(const NumericOptionEntry& entry) {
  std::string text(PythonKeyword(entry));
  text.append(": ").append(entry.help).append(", ").append(RangeText(entry));
  text.append(Format(", default %g", DefaultValue(entry)));
  // The semicolon is written together with the note, so an entry with an empty note, such as
  // --frame-period, ends right after its default.
  if (!entry.note.empty()) text.append("; ").append(entry.note);
  return text.append(".");
}

// This has the same help, range, default and note as PythonDocSentence, in the same order, so a
// change of wording there usually belongs here too. Nothing is escaped: a vertical bar in a help
// or note text would split the table cell.
std::string ReadmeRow(const NumericOptionEntry& entry) {
  std::string row = "| `";
  row.append(entry.flag).append(" ").append(entry.value_name).append("` | ").append(entry.help);
  row.append(", ").append(RangeText(entry)).append(Format(", default %g", DefaultValue(entry)));
  if (!entry.note.empty()) row.append("; ").append(entry.note);
  return row.append(" |");
}

}  // namespace trivox
