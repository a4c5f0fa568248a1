#include "shell/hooks_install.hpp"
#include "shell/startup/app_modules.hpp"
#include "shell/startup/app_main.hpp"
#include "platform/disk_watch.hpp"
#include "platform/key_script.hpp"
#include "platform/sysdev_sim.hpp"

int main(int argc, char** argv) {
  // A run asked to follow a key script that is not there ends at once.
  if (!plat_key_script_check_env()) return 2;
  // Files copied into the disk folder while the player was off are found as
  // after a PC had the disk: the database is dropped and the disk scanned.
  plat_disk_check_offline_changes();
  player_hooks_install();
  app_modules_register_all();
  int r = app_main(argc, argv);
  // The device is going off (the USB cable pulled, Ctrl-C): a key script
  // stops here, before the exit handlers tear down what its state dumps read.
  plat_key_script_stop();
  // main ends with app_main's value: 1 after an orderly shut-down, -1 when
  // start-up failed. Once the exit handler has run, the device's power action
  // has ended the process already (the simulated device gives a host status:
  // 0 for a power-off, 22 for the restart, 1 for a failed start).
  plat_set_exit_status(r < 0 ? 1 : 0);
  return r;
}
