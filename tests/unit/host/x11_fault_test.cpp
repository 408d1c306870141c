// SPDX-License-Identifier: GPL-3.0-or-later
// The X server killed under live surfaces, in a child process with an X
// server of its own: whatever the surfaces are doing, the process goes on,
// every call answers, the platform reports itself unavailable, and the
// process still ends cleanly with its render threads stopped.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/vesk_dispatch.h"
#include "host/vesk_host.h"
#include "providers/vesk_providers.h"
#include "x11_test_support.h"

namespace {

// A private Xvfb; its display becomes DISPLAY.  Answers its pid, or 0.
pid_t start_xvfb() {
  char path[] = "/tmp/vesk-xvfb-display-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0)
    return 0;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 3);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten",
           "tcp", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fd);
  std::string number;
  eventually([&] {
    std::FILE *f = std::fopen(path, "r");
    char line[16] = {};
    if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
      number = line;
    if (f != nullptr)
      std::fclose(f);
    return number.find('\n') != std::string::npos;
  });
  unlink(path);
  if (number.empty())
    return 0;
  setenv("DISPLAY", (":" + std::to_string(std::atoi(number.c_str()))).c_str(), 1);
  return pid;
}

bool pass_through(void *) { return true; }

// Runs in the death-test child; exits 0 when everything held.
void kill_the_server_under_live_surfaces() {
  pid_t xvfb = start_xvfb();
  if (xvfb == 0)
    std::_Exit(3);
  vesk_register_builtin_providers(vesk_get_host_api());
  uint32_t frame = make_frame();
  std::vector<vesk_surface *> surfaces;
  for (const vesk_provider_vtable *vt :
       {&vesk_provider_pixels_vtable, &vesk_provider_2d_vtable, &vesk_provider_pixels_vtable}) {
    vesk_surface *s = vesk_surface_alloc(vt);
    if (vesk_host_create(s) == nullptr)
      std::_Exit(4);
    vesk_surface_config c = placed(70.0 * surfaces.size(), 0, 64, 48);
    c.continuous = 1;
    c.max_fps = 200;
    if (!vesk_host_configure(s->host, frame, nullptr, 640, 480, &c))
      std::_Exit(5);
    surfaces.push_back(s);
  }
  uint8_t pixels[4 * 4 * 4] = {};
  std::atomic<bool> stop{false};
  std::thread uploader([&] {
    while (!stop)
      for (vesk_surface *s : surfaces)
        abi_upload_pixels(s, pixels, 4, 4, 0, 1);
  });
  if (!eventually([&] { return surfaces[0]->frame_count.load() >= 3; }))
    std::_Exit(6);

  kill(xvfb, SIGKILL);
  waitpid(xvfb, nullptr, 0);
  // Long enough for every render thread to present into the dead
  // connection and for its periodic window check to run.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  std::vector<uint8_t> grab(8 * 8 * 4);
  vesk_surface_config c = placed(0, 0, 32, 32);
  for (vesk_surface *s : surfaces) {
    if (vesk_host_configure(s->host, frame, nullptr, 640, 480, &c))
      std::_Exit(7);
    vesk_host_request_redraw(s->host);
  }
  // Answered, whether or not a render thread can still serve them.
  vesk_host_grab_rgba(surfaces[0]->host, 8, 8, grab.data());
  abi_run_on_gpu(surfaces[1], pass_through, nullptr);
  if (vesk_host_platform_available() || vesk_host_native_container_available())
    std::_Exit(8);
  vesk_surface *late = vesk_surface_alloc(&vesk_provider_pixels_vtable);
  if (vesk_host_create(late) != nullptr)
    std::_Exit(9);
  vesk_surface_release(late);

  stop = true;
  uploader.join();
  for (vesk_surface *s : surfaces) {
    vesk_surface_teardown(s);
    vesk_surface_release(s);
  }
  std::exit(0);
}

TEST(X11Fault, ServerKilledUnderLiveSurfaces) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(kill_the_server_under_live_surfaces(), ::testing::ExitedWithCode(0), "");
}

} // namespace
