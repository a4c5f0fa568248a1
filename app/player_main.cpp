/*
 * Runs app_main and maps a negative result to exit status 1.
 */
#include "core/app_main.hpp"
#include "platform/sysdev_sim.hpp"

int main(int argc, char** argv) {
  int r = app_main(argc, argv);
  plat_set_exit_status(r < 0 ? 1 : 0);
  return r < 0 ? 1 : 0;
}
