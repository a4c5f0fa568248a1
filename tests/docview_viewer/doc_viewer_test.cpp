// The document viewer: its zoom arithmetic against a Python model, the page
// it copies into the framebuffer against docrender's picture of the same view,
// page turns, zoom levels, resume words, cartoon mode and damaged documents.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/common/app_module.hpp"
#include "apps/system/app_avail.hpp"
#include "apps/system/app_msgbox.hpp"
#include "core/app_state.hpp"
#include "core/disk_settings.hpp"
#include "core/env_store.hpp"
#include "core/filedb.hpp"
#include "core/hdd.hpp"
#include "core/playlist.hpp"
#include "apps/browser/kvnavi.hpp"
#include "docview/viewer/docui.hpp"
#include "core/ftype.hpp"
#include "docview/viewer/docview.hpp"
#include "platform/coproc_abi.hpp"
#include "engine/engine_internal.hpp"
#include "platform/display/display.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "screen/font.hpp"
#include "screen/gdk_fb.hpp"
#include "screen/gui.hpp"
#include "screen/msgbox.hpp"
#include "tests/support/box_text.hpp"
#include "tests/support/display_check.hpp"
#include "tests/support/toolkit.hpp"
#include "tests/support/wait_until.hpp"

namespace {

constexpr int kKeySelect = 1, kKeyBack = 2, kKeyLeft = 3, kKeyRight = 4, kKeyUp = 5, kKeyDown = 6, kKeyBars = 9;

std::string shell(const std::string& cmd, const std::string& input, int* status) {
  const std::string in = std::string(TEST_BINARY_DIR) + "/docviewer_model_in.txt";
  std::ofstream(in) << input;
  std::string out;
  FILE* p = popen((cmd + " < '" + in + "'").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

TEST(DocZoom, FitLevelAndCentreFollowTheModel) {
  std::ostringstream in;
  std::vector<int> got;
  const int sizes[] = {0, 1, 146, 190, 480, 612, 792, 4000, 65535};
  const int views[][2] = {{480, 272}, {640, 480}, {640, 576}, {0, 272}};
  for (int mode = 0; mode <= 4; ++mode)
    for (int pw : sizes)
      for (int ph : sizes)
        for (const auto& v : views) {
          in << "fit " << mode << " " << pw << " " << ph << " " << v[0] << " " << v[1] << "\n";
          got.push_back(docview_fit_zoom_for(mode, pw, ph, v[0], v[1]));
        }
  for (int base : {1, 50, 78, 100, 250, 300})
    for (int level = 0; level <= 2; ++level)
      for (int step : {0, 10, 20, 50, 100, 2000000000}) {
        in << "level " << base << " " << level << " " << step << "\n";
        got.push_back(docview_level_zoom(base, level, step));
      }
  for (int d : {0, 146, 612, 65535})
    for (int zoom : {1, 78, 100, 300})
      for (int next : {1, 93, 300})
        for (int scroll : {-40, 0, 44, 5000, 190000})
          for (int v : {272, 480, 576}) {
            in << "centre " << d << " " << zoom << " " << next << " " << scroll << " " << v << "\n";
            got.push_back(docview_centre_scroll(d, zoom, next, scroll, v));
          }
  int st = 0;
  const std::string out =
      shell("python3 '" + std::string(TEST_SOURCE_DIR) + "/tests/docview_viewer/zoom_model.py'", in.str(), &st);
  ASSERT_EQ(st, 0);
  std::istringstream lines(out), cases(in.str());
  std::string want, what;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, want));
    std::getline(cases, what);
    ASSERT_EQ(got[i], std::stoi(want)) << what;
  }
}

class DocViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "docviewer_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    for (const char* d : {"hdd/.system", "hdd/Docs", "usb", "dev", "root"})
      std::filesystem::create_directories(root_ + "/" + d);
    for (const char* f : {"text.pvx", "scan.pvx", "bad_truncated_blocks.pvx", "bad_frontlen.pvx"})
      std::filesystem::copy_file(std::string(TEST_FIXTURES) + "/docview/" + f, root_ + "/hdd/Docs/" + f);
    std::ofstream(root_ + "/hdd/Docs/empty.pvx");
    // The picture decoder's memory the document engine borrows; without an
    // engine thread it is not mapped by engine_decode_still, so the test maps it.
    static std::vector<uint8_t>* picture_memory = new std::vector<uint8_t>(IMG_NODE_SIZE);
    if (!E.image_area) E.image_area = picture_memory->data();
    static font_image_t* font = [] {
      auto* p = new font_image_t;
      std::ifstream(std::string(TEST_BINARY_DIR) + "/generated/screen/mrfont.img", std::ios::binary)
          .read(reinterpret_cast<char*>(p), sizeof(font_image_t));
      return p;
    }();
    font_use_image(font);
    if (!ui_screen.ui_work_pixbuf) ui_screen.ui_work_pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 480, 272);
    if (!ui_screen.osd_status_pixbuf) ui_screen.osd_status_pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 480, 20);
    if (!osd_status_layer) osd_status_layer = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 480, 20);
    if (!ui_screen.osd_softkey_pixbuf)
      ui_screen.osd_softkey_pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 480, 20);
    plat_set_device_root(root_);
    plat_mount_reset();
    hdd_reset_for_tests();
    disk_set_setting_source(env_get);
    ASSERT_EQ(filedb_init(), 0);
    ASSERT_EQ(filedb_scan_disk(), 0);
    ASSERT_EQ(playq_init_all(), 0);
    env_set(135, 50);  // move step
    env_set(136, 0);   // rotation
    env_set(137, 1);   // fit width
    env_set(138, 50);  // zoom step
  }
  void TearDown() override {
    docview_show(2);
    playlist_free_all();
    filedb_release();
    disk_set_setting_source(nullptr);
    hdd_reset_for_tests();
    plat_mount_reset();
    plat_set_device_root("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void open(const std::string& name, int position = 1, int cartoon = 0) {
    const int node = filedb_find(("/Docs/" + name).c_str(), 0);
    ASSERT_GT(node, 0);
    ASSERT_EQ(docview_open(node, 0, 161, position, cartoon), 1);
    ASSERT_EQ(docview_show(0), 1);
  }
  // docrender's picture of the viewer's current view (RGB rows).
  GdkPixbuf* reference(const std::string& name) {
    const std::string out = root_ + "/ref.png";
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, "%s '%s' %d '%s' --zoom %d --view %d %d --scroll %d %d --rotation %d",
                  DOCRENDER_PATH, (root_ + "/hdd/Docs/" + name).c_str(), docview_get_page() - 1, out.c_str(),
                  docview_get_zoom(), docview_get_view_width(), docview_get_view_height(), docview_get_scroll_x(),
                  docview_get_scroll_y(), docview_get_rotation());
    if (std::system(cmd) != 0) return nullptr;
    return gdk_pixbuf_new_from_file(out.c_str(), nullptr);
  }
  // Framebuffer rows [y0, y1) of the panel against the reference image's rows
  // starting at ref_y, centred as the viewer centres a narrow image. Returns
  // the number of pixels that differ.
  int compare(GdkPixbuf* ref, int y0, int y1, int ref_y) {
    const int w = gdk_pixbuf_get_width(ref), h = gdk_pixbuf_get_height(ref);
    const int m = (480 - w) / 2;
    const uint16_t* fb = plat_fb_pixels();
    int bad = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < 480; ++x) {
        const int ry = ref_y + (y - y0), rx = x - m;
        uint16_t want = 0;
        if (ry >= 0 && ry < h && rx >= 0 && rx < w) {
          const uint8_t* p = gdk_pixbuf_get_pixels(ref) + size_t(ry) * gdk_pixbuf_get_rowstride(ref) +
                             size_t(rx) * gdk_pixbuf_get_n_channels(ref);
          want = static_cast<uint16_t>((p[0] & 0xF8) << 8 | (p[1] & 0xFC) << 3 | p[2] >> 3);
        }
        bad += fb[size_t(y) * 480 + size_t(x)] != want;
      }
    return bad;
  }
  std::string root_;
};

// With the bars shown the page area is rows 20..251 and shows image rows
// from 20 on; rows 40.. lie below the OSD texts. Hidden bars: all 272 rows.
// The bookmark's message says what the play list did with the page, and a
// list index that now names another document is not overwritten.
TEST_F(DocViewer, BookmarkMessageSaysWhatTheListDid) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  const auto doc = static_cast<uint16_t>(filedb_find("/Docs/text.pvx", 0));
  const auto other = static_cast<uint16_t>(filedb_find("/Docs/scan.pvx", 0));
  ASSERT_GT(doc, 0);
  ASSERT_GT(other, 0);
  using box_text::shown;
  auto words = box_text::ui_words;
  ASSERT_FALSE(words(487).empty());
  enum how_t { kBrowser, kList, kStaleList };
  struct case_t {
    const char* what;
    how_t how;
    int others_before;
    int message;
    int count_after;
  };
  const case_t cases[] = {
      {"from the browser", kBrowser, 3, 487, 4},
      {"from the browser, list full", kBrowser, 100, 474, 100},
      {"from its list entry", kList, 3, 487, 4},
      {"from an entry that now names another document", kStaleList, 3, 487, 5},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    playlist_t* list = dpl_list_for_kind(161);
    ASSERT_NE(list, nullptr);
    list->items.count = 0;
    for (int i = 0; i < c.others_before; ++i) ASSERT_EQ(dpl_append(list, other, 77), 1);
    if (c.how == kBrowser) {
      ASSERT_EQ(docview_open(doc, 0, 161, 2, 0), 1);
    } else {
      ASSERT_EQ(dpl_append(list, doc, 2), 1);
      ASSERT_EQ(docview_open(list->items.count - 1, 1, 161, 2, 0), 1);
    }
    ASSERT_EQ(docview_show(0), 1);
    ASSERT_EQ(docview_get_page(), 2);
    const int index = list->items.count - 1;
    if (c.how == kStaleList) {  // the list changed meanwhile
      list->items.ids[index] = other;
      list->values[index] = 77;
    }
    if (!docui_bars_shown()) docview_key_entry(kKeyBars);
    ASSERT_TRUE(docui_bars_shown());
    docview_key_entry(7);
    EXPECT_EQ(shown(), words(c.message));
    EXPECT_EQ(list->items.count, c.count_after);
    if (c.message == 487) {
      const int at = c.how == kList ? index : list->items.count - 1;
      EXPECT_EQ(list->items.ids[at], doc);
      EXPECT_EQ(list->values[at], 2);
    }
    for (int i = 0; i < c.others_before && i < list->items.count; ++i) EXPECT_EQ(list->values[i], 77);
    if (c.how == kStaleList) EXPECT_EQ(list->values[index], 77);
    ui_lock();
    msgbox_close();
    ui_unlock();
    docview_show(2);
  }
}

TEST_F(DocViewer, FramebufferHoldsDocrendersView) {
  open("text.pvx");
  ASSERT_EQ(docview_get_page_count(), 3);
  struct step_t {
    const char* what;
    int key;
  };
  const step_t steps[] = {{"opened", 0},     {"down", kKeyDown},      {"zoom level 1", kKeySelect},
                          {"right", kKeyRight}, {"zoom level 2", kKeySelect}, {"down again", kKeyDown},
                          {"bars hidden", kKeyBars}, {"back to level 0", kKeyBack}};
  for (const step_t& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.key) docview_key_entry(s.key);
    GdkPixbuf* ref = reference("text.pvx");
    ASSERT_NE(ref, nullptr);
    const int h = gdk_pixbuf_get_height(ref);
    if (docui_bars_shown()) {
      ASSERT_GE(h, 272);
      EXPECT_EQ(compare(ref, 40, 252, 40), 0);
      if (s.key == 0) {
        EXPECT_GT(compare(ref, 40, 252, 43), 500) << "the comparison sees the page";
      }
    } else {
      EXPECT_EQ(compare(ref, 0, 272, 0), 0);
    }
    g_object_unref(ref);
  }
  EXPECT_EQ(docview_get_zoom_level(), 0);
  EXPECT_EQ(docview_is_shown(), 1) << "Back from a zoom level stays in the viewer";
}

TEST_F(DocViewer, PagesTurnAtTheEdgesAndUpShowsThePreviousBottom) {
  open("text.pvx");
  // Fit width: the page fits across, so left and right turn pages.
  docview_key_entry(kKeyRight);
  EXPECT_EQ(docview_get_page(), 2);
  docview_key_entry(kKeyLeft);
  EXPECT_EQ(docview_get_page(), 1);
  docview_key_entry(kKeyUp);
  EXPECT_EQ(docview_get_page(), 1) << "up at the top of page 1 does nothing";
  EXPECT_EQ(docview_get_scroll_y(), 0);
  docview_key_entry(kKeyRight);
  docview_key_entry(kKeyUp);
  EXPECT_EQ(docview_get_page(), 1);
  EXPECT_GT(docview_get_scroll_y(), 0) << "the previous page at its bottom";
  for (int i = 0; i < 50; ++i) docview_key_entry(kKeyDown);
  EXPECT_EQ(docview_get_page(), 3);
  const int bottom = docview_get_scroll_y();
  docview_key_entry(kKeyDown);
  EXPECT_EQ(docview_get_page(), 3) << "down at the bottom of the last page does nothing";
  EXPECT_EQ(docview_get_scroll_y(), bottom);
  docview_goto_page(2);
  EXPECT_EQ(docview_get_page(), 2);
  EXPECT_EQ(docview_get_scroll_y(), 0);
  docview_goto_page(99);
  EXPECT_EQ(docview_get_page(), 3);
}

TEST_F(DocViewer, ResumeWordsAndCartoonMode) {
  struct resume_case {
    int position, cartoon, page, cartoon_on;
  };
  const resume_case cases[] = {{0, 0, 1, 0}, {2, 0, 2, 0}, {99, 0, 3, 0},
                               {DOCVIEW_CARTOON_BIT | 2, 0, 2, 1}, {int(0x80000003u), 0, 3, 1}, {1, 1, 1, 1}};
  for (const resume_case& c : cases) {
    SCOPED_TRACE(c.position);
    open("text.pvx", c.position, c.cartoon);
    EXPECT_EQ(docview_get_page(), c.page);
    EXPECT_EQ(docview_get_position(), c.page | (c.cartoon_on ? DOCVIEW_CARTOON_BIT : 0));
    if (c.cartoon_on) {
      const int zoom = docview_get_zoom();
      docview_key_entry(kKeySelect);
      EXPECT_EQ(docview_get_zoom(), zoom) << "select changes nothing in cartoon mode";
      EXPECT_EQ(docview_get_zoom_level(), 0);
    }
    docview_show(2);
  }
}

TEST_F(DocViewer, RotationAndFitModesKeepTheFramebufferInStep) {
  open("scan.pvx");
  for (int rotation : {1, 2, 0}) {
    SCOPED_TRACE(rotation);
    docview_set_rotation(rotation);
    for (int mode : {0, 1, 2, 3}) {
      docview_set_zoom_to(mode);
      GdkPixbuf* ref = reference("scan.pvx");
      ASSERT_NE(ref, nullptr);
      const int h = gdk_pixbuf_get_height(ref);
      // A short image is centred in the page area below the status bar.
      if (h > 231) {
        EXPECT_EQ(compare(ref, 40, 252, h >= 272 ? 40 : 40 - (272 - h) / 2), 0) << mode;
      } else {
        EXPECT_EQ(compare(ref, 20 + (232 - h) / 2, 20 + (232 - h) / 2 + h, 0), 0) << mode;
      }
      g_object_unref(ref);
    }
  }
}

// TV output: the page image is centred on the whole framebuffer.
TEST_F(DocViewer, TvLayoutCentresThePageOnTheWholeFramebuffer) {
  ASSERT_GE(gdk_fb_display_resolution_change(640, 480), 0);
  open("scan.pvx");
  EXPECT_EQ(docview_get_view_width(), 640);
  EXPECT_EQ(docview_get_view_height(), 480);
  GdkPixbuf* ref = reference("scan.pvx");
  ASSERT_NE(ref, nullptr);
  const int w = gdk_pixbuf_get_width(ref), h = gdk_pixbuf_get_height(ref);
  const int m = (640 - w) / 2, top = h >= 480 ? 0 : (480 - h) - (480 - h) / 2;
  const uint16_t* fb = plat_fb_pixels();
  int bad = 0, page = 0;
  // Below the status bar's rows, which are recomposed over the page.
  for (int y = 40; y < 440; ++y)
    for (int x = 0; x < 640; ++x) {
      const int rx = x - m, ry = y - top;
      uint16_t want = 0;
      if (rx >= 0 && rx < w && ry >= 0 && ry < h) {
        const uint8_t* p = gdk_pixbuf_get_pixels(ref) + size_t(ry) * gdk_pixbuf_get_rowstride(ref) +
                           size_t(rx) * gdk_pixbuf_get_n_channels(ref);
        want = static_cast<uint16_t>((p[0] & 0xF8) << 8 | (p[1] & 0xFC) << 3 | p[2] >> 3);
        ++page;
      }
      bad += fb[size_t(y) * 640 + size_t(x)] != want;
    }
  g_object_unref(ref);
  EXPECT_GT(page, 100000);
  EXPECT_EQ(bad, 0);
  docview_show(2);
  for (int i = 0; i < 640 * 480; ++i) ASSERT_EQ(fb[i], 0) << "leaving clears the TV framebuffer";
  ASSERT_GE(gdk_fb_display_resolution_change(480, 272), 0);
}

void pump(int ms) {
  const gint64 until = g_get_monotonic_time() + gint64{ms} * 1000;
  while (g_get_monotonic_time() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
}

// Runs the loop until `done` holds or `ms` have passed; whether it held. A
// busy machine's display server may ask for its repaints late.
template <typename F>
bool pump_until(F done, int ms) {
  const gint64 until = g_get_monotonic_time() + gint64{ms} * 1000;
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    if (g_get_monotonic_time() >= until) return false;
    g_usleep(10000);
  }
}

// The menu key in a build without the popup menu: the switch refuses, says
// so, and shows the viewer again; the viewer keeps its page and its keys, and
// a later show is a full one (the popup's return flag did not stay set).
TEST_F(DocViewer, MenuKeyWithoutThePopupMenuLeavesTheViewerUsable) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  app_module_register(docview_app_module());
  g_app_state.current_app = APP_DOCVIEW;
  app_unbuilt_ignore(0);
  const int popup_built = app_is_built(APP_POPUP);
  app_mark_unbuilt(APP_POPUP);
  open("text.pvx");
  ASSERT_TRUE(docui_bars_shown());
  docview_key_entry(8);
  EXPECT_EQ(box_text::shown(), box_text::ui_words(496)) << "the notice names the missing application";
  EXPECT_EQ(g_app_state.current_app.load(), APP_DOCVIEW);
  EXPECT_EQ(docview_is_shown(), 1);
  ASSERT_EQ(docview_get_page_count(), 3);
  docview_key_entry(kKeyRight);
  EXPECT_EQ(docview_get_page(), 2) << "the keys still turn pages";
  ui_lock();
  app_msgbox_close(0);
  ui_unlock();
  docview_show(2);
  ASSERT_EQ(docview_show(1), 1);
  EXPECT_NE(std::string(docview_state_json()).find("\"loaded\": 1"), std::string::npos)
      << "shown again in full, not taken for the popup's return";
  if (popup_built) app_mark_built(APP_POPUP);
  app_unbuilt_ignore(1);
}

// Entering paints the frame (bars, black page area) through the main
// window's repaint, which puts the window's image on the panel where the page
// is drawn straight into the framebuffer. On a busy machine the toolkit runs
// that repaint only after the page was drawn (here: nothing runs the loop
// until the viewer is up): the page is drawn again after it, not left blank.
TEST_F(DocViewer, ThePageOutlivesTheFramesLateRepaintOnEntering) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  ui_lock();
  open("text.pvx");
  ui_unlock();
  GdkPixbuf* ref = reference("text.pvx");
  ASSERT_NE(ref, nullptr);
  EXPECT_TRUE(pump_until([&] { return compare(ref, 40, 252, 40) == 0; }, 10000)) << "the page after the frame's repaint";
  EXPECT_GT(compare(ref, 40, 252, 43), 500) << "the comparison sees the page";
  // The display server asks for the frame's repaint when it likes: here one
  // comes after the page and every redraw of it have run (a busy server). It
  // puts the window's own image, black in the page area, on the panel; the
  // page is drawn again after it, with no key pressed.
  GtkWidget* area = ui_screen.ui_drawing_area;
  ASSERT_NE(area, nullptr);
  ASSERT_NE(area->window, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ui_lock();
    gdk_window_invalidate_rect(area->window, nullptr, TRUE);
    gdk_window_process_updates(area->window, TRUE);
    ui_unlock();
    EXPECT_GT(compare(ref, 40, 252, 40), 500) << "the repaint covered the page";
    EXPECT_TRUE(pump_until([&] { return compare(ref, 40, 252, 40) == 0; }, 10000)) << "the page after the late repaint";
  }
  g_object_unref(ref);
}

// A closed box's place is repainted from the main window's image and the
// page drawn there again 200 ms later. When the loop comes late (a busy
// machine: here nothing runs it for longer than that), both are due at once:
// the page is drawn after the repaint, not under it.
TEST_F(DocViewer, ThePageOutlivesALateRepaintOfAClosedBoxsPlace) {
  REQUIRE_TEST_DISPLAY();
  if (!test_toolkit::ready()) GTEST_SKIP() << "needs the private X server";
  app_module_register(docview_app_module());
  g_app_state.current_app = APP_DOCVIEW;
  app_slot_set(SLOT_FOREGROUND, APP_DOCVIEW);
  open("text.pvx");
  pump(400);
  ui_lock();
  msgbox_create();
  const ucs2_t text[] = {'B', 'o', 'x', 0};
  msgbox_show_message(text, MSGBOX_INFO);
  ui_unlock();
  pump(300);
  ui_lock();
  msgbox_close();
  ui_unlock();
  // The loop held up until the redraw's 200 ms timer is due.
  for (const gint64 due = g_get_monotonic_time() + 300000; g_get_monotonic_time() < due;) g_usleep(10000);
  GdkPixbuf* ref = reference("text.pvx");
  ASSERT_NE(ref, nullptr);
  EXPECT_TRUE(pump_until([&] { return compare(ref, 40, 252, 40) == 0; }, 10000)) << "the page where the box was";
  g_object_unref(ref);
  app_slot_set(SLOT_FOREGROUND, -1);
}

// Leaving gives the file browser back the document's place only when the
// viewer was up: a leave of a viewer opened but never shown (or left already)
// keeps the browser where another screen put it, and on the TV output keeps
// the picture that screen shows.
TEST_F(DocViewer, LeavingAViewerThatIsNotShownKeepsTheBrowsersPlaceAndTheScreen) {
  const int node = filedb_find("/Docs/text.pvx", 0);
  ASSERT_GT(node, 0);
  struct case_t {
    const char* what;
    bool shown;
    int group_after;
  } cases[] = {
      {"shown, then left", true, 161},
      {"opened, never shown", false, GROUP_AUDIO},
  };
  ASSERT_GE(gdk_fb_display_resolution_change(640, 480), 0);
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(docview_open(node, 0, 161, 1, 0), 1);
    if (c.shown) ASSERT_EQ(docview_show(0), 1);
    kvnavi_set_group(GROUP_AUDIO);
    uint16_t* fb = plat_fb_pixels();
    ASSERT_NE(fb, nullptr);
    fb[0] = 0x1234;  // what another screen shows
    docview_show(2);
    EXPECT_EQ(kvnavi_get_group(), c.group_after);
    EXPECT_EQ(docview_is_shown(), 0);
    docview_show(2);  // a second leave changes nothing
    EXPECT_EQ(kvnavi_get_group(), c.group_after);
    EXPECT_EQ(fb[0], c.shown ? 0 : 0x1234) << "only the viewer's own TV picture is cleared";
  }
  ASSERT_GE(gdk_fb_display_resolution_change(480, 272), 0);
}

TEST_F(DocViewer, PopupSettersZoomStepAutoScrollAndRenderMode) {
  open("text.pvx");
  docview_key_entry(kKeySelect);
  ASSERT_EQ(docview_get_zoom_level(), 1);
  const int zoom1 = docview_get_zoom();
  docview_set_zoom_step(100);
  EXPECT_EQ(docview_get_zoom_level(), 1) << "a new zoom step keeps the level";
  EXPECT_GT(docview_get_zoom(), zoom1);
  docview_set_zoom(1000);
  EXPECT_EQ(docview_get_zoom(), 300);
  docview_set_zoom(-5);
  EXPECT_EQ(docview_get_zoom(), 1);

  docview_set_zoom_to(1);
  EXPECT_EQ(docview_get_zoom_level(), 0);
  docview_set_autoscroll(0);  // stays stopped
  pump(300);
  EXPECT_EQ(docview_get_scroll_y(), 0);
  docview_set_autoscroll(1);
  EXPECT_TRUE(test_wait::until([] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return docview_get_scroll_y() > 0;
  })) << "a tick scrolls down";
  docview_key_entry(kKeyUp);  // a key stops it
  const int y = docview_get_scroll_y();
  pump(1300);
  EXPECT_EQ(docview_get_scroll_y(), y);
  docview_set_autoscroll(1);
  docview_show(2);
  pump(1300);  // no tick after leaving (it would touch a closed document)
  EXPECT_EQ(docview_is_shown(), 0);

  open("text.pvx");
  docview_set_render_mode(1);
  EXPECT_EQ(docview_get_render_mode(), 1);
  docview_key_entry(kKeyDown);
  docview_toggle_render_mode();
  EXPECT_EQ(docview_get_render_mode(), 0);
}

TEST_F(DocViewer, DamagedAndEmptyDocumentsShowNoPageAndKeysDoNothing) {
  for (const char* name : {"bad_truncated_blocks.pvx", "bad_frontlen.pvx", "empty.pvx", "missing.pvx"}) {
    SCOPED_TRACE(name);
    const int node = filedb_find((std::string("/Docs/") + name).c_str(), 0);
    if (node > 0) {
      docview_open(node, 0, 161, 1, 0);
    } else {
      docview_open(0, 0, 161, 1, 0);  // a node that is not there
    }
    docview_show(0);
    for (int key : {kKeySelect, kKeyLeft, kKeyRight, kKeyUp, kKeyDown, kKeyBars, kKeyBars})
      EXPECT_EQ(docview_key_entry(key), 1);
    docview_goto_page(2);
    docview_set_rotation(1);
    docview_set_zoom_to(0);
    docview_set_step(10);
    EXPECT_EQ(docview_is_shown(), 1);
    docview_show(2);
    EXPECT_EQ(docview_is_shown(), 0);
  }
}

}  // namespace
