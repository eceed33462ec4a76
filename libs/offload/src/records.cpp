/*
 * Plans and outcomes go to JSON text and back here through the quenwick_json codecs, and what
 * can't be read comes back as an error text. A plan's paths are checked before it is written,
 * while an outcome is handed to a sink in blocks of kStreamBlock. The decoder at the end picks a
 * destination state's variant by its `state` key and then reads only the fields that variant
 * holds.
 */
#include "quenwick_offload/records.hpp"

#include <fmt/format.h>

#include "quenwick_base/utf8.hpp"

namespace quenwick_offload::engine {

std::string default_tool() { return "Quenwick"; }
std::string default_report_folder() { return "Quenwick Offload"; }

std::expected<std::string, std::string> write_plan(const Plan& plan) {
  // The native bytes are checked, not a converted form; one bad path among source, journal and
  // destinations refuses the whole plan.
  auto check = [](const io::Path& p) { return quenwick_base::is_utf8(p.native()); };
  bool ok = check(plan.source) && check(plan.journal);
  for (const auto& d : plan.dests) ok = ok && check(d);
  if (!ok) return std::unexpected("a path of the plan isn't valid UTF-8");
  return to_pretty(plan);
}

void outcome_pretty_streamed(const Outcome& outcome, const std::function<void(std::string_view)>& sink) {
  quenwick_json::write_streamed(outcome, quenwick_json::Form::pretty, kStreamBlock, sink);
}

std::expected<Plan, std::string> read_plan(std::string_view text) { return quenwick_json::from_text<Plan>(text); }

std::expected<Outcome, std::string> read_outcome(std::string_view text) {
  return quenwick_json::from_text<Outcome>(text);
}

}  // namespace quenwick_offload::engine

namespace quenwick_json {

using quenwick_offload::engine::DestState;
using quenwick_offload::engine::Failed;
using quenwick_offload::engine::Pending;
using quenwick_offload::engine::Verified;

Decoded<DestState> Codec<DestState>::read(const Json& v) {
  if (!v.is_object()) return std::unexpected(DecodeError{{}, invalid_type(v, "a destination state")});
  auto state = v.find("state");
  if (state == v.end()) return std::unexpected(DecodeError{"state", "missing field `state`", true});
  if (!state->is_string()) return std::unexpected(DecodeError{"state", invalid_type(*state, "a string")});
  const auto& name = state->get_ref<const std::string&>();
  // Gives a pointer into `v`, so the result must not outlive `v`.
  auto field = [&](const char* key) -> Decoded<const Json*> {
    auto it = v.find(key);
    if (it == v.end()) return std::unexpected(DecodeError{key, fmt::format("missing field `{}`", key), true});
    return &*it;
  };
  if (name == "pending") return Pending{};
  if (name == "verified") {
    auto hash = field("hash");
    if (!hash) return std::unexpected(hash.error());
    auto existing = field("existing");
    if (!existing) return std::unexpected(existing.error());
    // Both keys are looked up before either is decoded, so a missing `existing` is reported ahead
    // of a malformed `hash`.
    auto h = Codec<quenwick_offload::hash::Hex>::read(**hash);
    // Only the inner reason is kept: the error is placed under `hash`, the key as seen from this
    // object.
    if (!h) return std::unexpected(DecodeError{"hash", h.error().reason});
    auto e = Codec<bool>::read(**existing);
    if (!e) return std::unexpected(DecodeError{"existing", e.error().reason});
    return Verified{std::move(*h), *e};
  }
  if (name == "failed") {
    auto reason = field("reason");
    if (!reason) return std::unexpected(reason.error());
    auto r = Codec<std::string>::read(**reason);
    if (!r) return std::unexpected(DecodeError{"reason", r.error().reason});
    return Failed{std::move(*r)};
  }
  return std::unexpected(
      DecodeError{"state", "unknown variant `" + name + "`, expected one of `verified`, `failed`, `pending`"});
}

}  // namespace quenwick_json
