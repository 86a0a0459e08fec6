#include "cmdlib/command_connection.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "cmdlib/cmdlib_exports.h"

namespace tpx {
namespace {

// Resolves `name` into `field`; false when it is missing.
template <typename Fn>
bool Resolve(const SymbolResolver& resolve, const char* name, Fn& field) {
  field = reinterpret_cast<Fn>(resolve(name));
  return field != nullptr;
}

}  // namespace

CommandConnection::~CommandConnection() {
  if (IsOpen() && CloseZep != nullptr) Close();
}

// The rows' binding, as what Bind does with each: a missing required entry
// point fails the binding; a link library without an optional one still
// binds; an unbound one is not asked for.
#define ZEP_BIND_required(name) all = Resolve(resolve, #name, bound.name) && all;
#define ZEP_BIND_optional(name) Resolve(resolve, #name, bound.name);
#define ZEP_BIND_unbound(name)

bool CommandConnection::Bind(void* module, const SymbolResolver& resolve) {
  linkLibrary = module;
  LinkLibraryEntryPoints bound;
  bool all = true;
#define ZEP_EXPORT(binding, result, name, parameters) ZEP_BIND_##binding(name)
#include "linklib/linklib_exports.def"
#undef ZEP_EXPORT
  if (!all) return false;
  static_cast<LinkLibraryEntryPoints&>(*this) = bound;
  return true;
}

#undef ZEP_BIND_required
#undef ZEP_BIND_optional
#undef ZEP_BIND_unbound

// The link library's struct and ours agree field for field; each side's
// size tells how much of it the other knows.
static_assert(sizeof(ZEPOpenRefusal) == sizeof(TPXOpenRefusal));
static_assert(offsetof(ZEPOpenRefusal, node_group) == offsetof(TPXOpenRefusal, node_group));

uint8_t CommandConnection::OpenRefusal(TPXOpenRefusal* refusal) const {
  if (refusal == nullptr || refusal->size < sizeof refusal->size) return 0;
  if (ZEPGetOpenRefusal == nullptr) return 0;
  ZEPOpenRefusal link{};
  link.size = sizeof link;
  if (ZEPGetOpenRefusal(&link) == 0) return 0;
  TPXOpenRefusal full{};
  std::memcpy(&full, &link, std::min<size_t>(link.size, sizeof full));
  full.size = static_cast<uint32_t>(std::min<size_t>(refusal->size, sizeof full));
  std::memcpy(refusal, &full, full.size);
  return 1;
}

uint8_t CommandConnection::Open(const char* name) {
  if (IsOpen()) Close();
  portHandle = OpenZepByName(name);
  if (portHandle == kNoPort) return 0;
  ZEPSetSpeed(portHandle, baudRate);  // a failed speed change is not detected
  return 1;
}

int32_t CommandConnection::Close() {
  int32_t result = CloseZep(portHandle);
  portHandle = kNoPort;
  return result;
}

}  // namespace tpx
