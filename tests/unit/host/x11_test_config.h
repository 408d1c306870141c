// A visible surface configuration at a rectangle, for the host tests.
#pragma once

#include "module/vesk_surface.h"

inline vesk_surface_config placed(double x, double y, double w, double h) {
  vesk_surface_config c = {};
  c.x = x;
  c.y = y;
  c.w = w;
  c.h = h;
  c.visible = 1;
  c.max_fps = 60;
  return c;
}
