// libZEPComm.so is the whole link core; its exports live with the code they run.
#include <type_traits>

#include "linklib/linklib_exports.h"

// Each declaration in linklib_exports.h has the type its row of the table
// gives it, so that what the command library resolves and what is exported
// cannot drift (each definition must match its declaration in turn).
#define ZEP_EXPORT(binding, result, name, parameters)      \
  static_assert(std::is_same_v<decltype(&name), name##Fn>, \
                #name " is declared otherwise than linklib_exports.def says");
#include "linklib/linklib_exports.def"
#undef ZEP_EXPORT
