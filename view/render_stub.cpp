// Placeholder until the renderer lands.
#include "render.h"

namespace kartpilot::view {
RenderResult render_svg(std::string_view, std::string_view, int32_t) {
  return {false, {}, "the renderer is not built yet"};
}
}  // namespace kartpilot::view
