/*
 * Opens the device link first and returns its error before any setting is applied. Volume goes to
 * 0 before the audio output is routed; the final result is the status record's reason byte.
 */
#include "shell/startup/system_device.hpp"

#include <cstring>

#include "core/env_store.hpp"
#include "core/sysdev.hpp"
#include "core/tvout.hpp"
#include "core/volume.hpp"

result_code_t system_device_open() {
  result_code_t opened = sysdev_open_link();
  if (opened != 0) return opened;
  tvout_set_standard(env_get(ENV_TV_STANDARD));
  tvout_mark_off();
  sysdev_request(SYSREQ_STATE23, 0);
  volume_set(0);
  sysdev_req27(env_get(ENV_STEREO));
  sysdev_mode13();
  int8_t status[SYSREC_SIZE] = {};
  // Without a record the zeros stand, so the earphone state and the returned reason are both 0.
  if (const int8_t* record = sysdev_status_record()) std::memcpy(status, record, sizeof status);
  audio_output_sense(status[STATUS_EARPHONES]);
  volume_set_fade_state(FADE_HOLD);
  sysdev_set_41(env_get(ENV_CONTRAST));
  audio_set_output_mode(env_get(ENV_SPEAKER));
  sysdev_open_done();
  return status[STATUS_REASON];
}
