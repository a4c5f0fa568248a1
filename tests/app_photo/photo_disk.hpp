// The disk, file database, play queues and media parsers under the photo
// viewer, over the device folder already chosen; and their release.
#pragma once
#include <gtest/gtest.h>

#include "apps/common/app_module.hpp"
#include "apps/photo/photo.hpp"
#include "core/app_state.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/playlist.hpp"
#include "media/info/minfo.hpp"
#include "platform/mount.hpp"
#include "shell/startup/media_register.hpp"

inline void photo_disk_up() {
  plat_mount_reset();
  hdd_reset_for_tests();
  ASSERT_EQ(filedb_init(), 0);
  ASSERT_EQ(filedb_scan_disk(), 0);
  ASSERT_EQ(playq_init_all(), 0);
  minfo_unregister_all();
  minfo_register_all();
  app_slot_set(SLOT_BACKGROUND, -1);
  photo_init();
}

inline void photo_disk_down() {
  photo_command(PHOTO_CLOSE);
  playlist_free_all();
  filedb_release();
  hdd_reset_for_tests();
  plat_mount_reset();
}
