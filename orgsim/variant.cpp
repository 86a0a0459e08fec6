/*
 * Maps names to Variant values and back through the kNamedVariants table: a name gives its listed
 * variant, and a variant gives its listed name or, failing an exact match, the single-reading
 * entries it contains joined by '+'.
 */
#include <string>

#include "orgsim/orgsim.h"

namespace orgsim {

// The first entry with this exact name wins; an unknown name gives nullopt.
std::optional<Variant> VariantByName(std::string_view name) {
  for (const NamedVariant& named : kNamedVariants) {
    if (named.name == name) return named.variant;
  }
  return std::nullopt;
}

std::string VariantName(const Variant& variant) {
  for (const NamedVariant& named : kNamedVariants) {
    if (named.variant == variant) return std::string(named.name);
  }
  // A mix: the single readings it holds, in the order they are listed.
  std::string name;
  for (const NamedVariant& named : kNamedVariants) {
    const Variant& v = named.variant;
    // A nonzero slow_routine_ms counts as one reading, like each set flag.
    const int readings = v.gives_way + v.short_ack_wait + v.holds_cut_frame + v.twice_corrupts +
                         (v.slow_routine_ms != 0) + v.keeps_input + v.serves_waiting_enq +
                         v.drops_pending_write + v.format_returns_to_loader;
    // Every reading the entry sets must be set in `variant`; the slow time must match exactly.
    const bool held = (!v.gives_way || variant.gives_way) &&
                      (!v.short_ack_wait || variant.short_ack_wait) &&
                      (!v.holds_cut_frame || variant.holds_cut_frame) &&
                      (!v.twice_corrupts || variant.twice_corrupts) &&
                      (v.slow_routine_ms == 0 || v.slow_routine_ms == variant.slow_routine_ms) &&
                      (!v.keeps_input || variant.keeps_input) &&
                      (!v.serves_waiting_enq || variant.serves_waiting_enq) &&
                      (!v.drops_pending_write || variant.drops_pending_write) &&
                      (!v.format_returns_to_loader || variant.format_returns_to_loader);
    // Entries with several readings are skipped, so a reading is named only once.
    if (readings != 1 || !held) continue;
    if (!name.empty()) name += '+';
    name += named.name;
  }
  // Empty when no single-reading entry is held.
  return name;
}

}  // namespace orgsim
