// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the HLSL program texts into a folder, one file per program, and
// prints one "file stage entry" line per entry point for check-hlsl.
#include <cstdio>
#include <string>

#include "gpu/vesk_hlsl_win32.h"

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  const d3d_program_text *programs[] = {&k_hlsl_px, &k_hlsl_d2, &k_hlsl_img, &k_hlsl_lbl};
  for (const d3d_program_text *p : programs) {
    std::string path = std::string(argv[1]) + "/" + p->vs_entry + ".hlsl";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
      return 1;
    bool written = std::fwrite(p->source, 1, p->length, f) == p->length;
    if (std::fclose(f) != 0 || !written)
      return 1;
    std::printf("%s vert %s\n%s frag %s\n", path.c_str(), p->vs_entry, path.c_str(),
                p->ps_entry);
  }
  return 0;
}
