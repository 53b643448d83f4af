#pragma once
// The origin that the window's own pages carry. The service admits it beside its own origin.
#include <string>

namespace parcelora {

inline std::string window_page_origin() { return "parcelora://localhost"; }

}  // namespace parcelora
