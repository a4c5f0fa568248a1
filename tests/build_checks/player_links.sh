#!/usr/bin/env bash
# The player's calls between subsystems are proven by the linker:
# 1. no undefined weak reference to a function of ours is left in the player
#    (such a call silently never runs);
# 2. the services below are real, strong definitions in the player, never a
#    weak stand-in that does nothing.
set -euo pipefail
build=${1:?build folder}
player="$build/player"
export LC_ALL=C
symbols=$(nm -C "$player")
status=0

# Undefined weak references, without the toolchain's and libraries' own
# (C++ functions of ours carry an argument list; the C library's weak hooks do not).
unresolved=$(echo "$symbols" | awk '$1 == "w" { $1 = ""; sub(/^ /, ""); print }' | grep '(' |
  grep -v -E '^(__|_ITM_|_Jv_|std::|operator |__gnu|__cxa|__asan|__ubsan|__sanitizer|__lsan)' || true)
if [ -n "$unresolved" ]; then
  echo "weak references that nothing in the player defines (these calls never run):"
  echo "$unresolved"
  status=1
fi

# Services that must be the owner's own definition.
required=(
  'sysdev_req16_3()'
  'rec_encoder_tvout(int, int)'
  'movieui_osd_window()'
  'recui_load_images()'
  'mainmenu_refresh_style()'
  'imgdec_work_buffer()'
  'bsac_plugin_open(media_object_t*, audio_format_t*)'
  'bsac_plugin_decode(audio_format_t*, unsigned char const*, int, dec_buffer_t*)'
  # services under the names the other subsystems call them by
  'listbox_focus_next(listbox_t*, listbox_value_t const*)'
  'listbox_focus_prev(listbox_t*, listbox_value_t const*)'
  'msgbox_draw_titlebar()'
  'imgdec_set_rotation(unsigned char*, int, int, int, int)'
  'wma_plugin_reset(int)'
  'noticeui_text()'
  'avi_check_video_fourcc(media_object_t*, int, int)'
)
for name in "${required[@]}"; do
  kind=$(echo "$symbols" | awk -v n="$name" '{ k = $2; $1 = ""; $2 = ""; sub(/^  /, ""); if ($0 == n) print k }' | head -n1)
  if [ "$kind" != "T" ]; then
    echo "not a strong definition in the player: $name (${kind:-missing})"
    status=1
  fi
done
[ $status -eq 0 ] && echo "every weak reference is resolved and every listed service is the owner's own"
exit $status
