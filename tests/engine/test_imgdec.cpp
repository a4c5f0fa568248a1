// Pictures on the simulated image decoder: the decode and thumbnail scales,
// and what lands in the video layer compared with ImageMagick's resize of the
// same file to the same rectangle.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "core/hdd.hpp"
#include "engine/engine.hpp"
#include "engine/imgdec.hpp"
#include "engine/imgosd.hpp"
#include "screen/pixbuf_target.hpp"
#include "harness.hpp"
#include "platform/coproc_image.hpp"
#include "platform/display/display.hpp"
#include "tests/support/alloc_watch.hpp"

namespace {

using namespace eng_test;

struct scale_case {
    int w, h, mode;
    int k, dec_w, dec_w0, dec_h;
};

TEST(ImgdecScale, ViewScaleExamples) {
    const scale_case cases[] = {
        {4000, 3000, 1, 2, 1008, 1000, 750},   // the height decides on the LCD
        {1200, 1600, 1, 1, 608, 600, 800},     // portrait
        {800, 600, 1, 0, 800, 800, 600},       // fits as it is
        {2880, 800, 1, 1, 1440, 1440, 400},    // width bound 1440
        {2000, 1500, 2, 1, 1008, 1000, 750},   // 640x480 TV: 960 high
        {1000, 1152, 3, 0, 1008, 1000, 1152},  // 640x576 TV: 1152 high
        {4000, 3000, 9, 2, 1008, 1000, 750},   // an unlisted mode is the LCD
    };
    for (const auto& c : cases) {
        int dw = 0, dw0 = 0, dh = 0;
        EXPECT_EQ(imgdec_view_scale(c.w, c.h, c.mode, &dw, &dw0, &dh), c.k) << c.w << "x" << c.h;
        EXPECT_EQ(dw, c.dec_w) << c.w << "x" << c.h;
        EXPECT_EQ(dw0, c.dec_w0) << c.w << "x" << c.h;
        EXPECT_EQ(dh, c.dec_h) << c.w << "x" << c.h;
    }
    int dw, dw0, dh;
    EXPECT_EQ(imgdec_view_scale(0, 600, 1, &dw, &dw0, &dh), -1);
    EXPECT_EQ(imgdec_view_scale(800, 0, 1, &dw, &dw0, &dh), -1);
    // A huge header value still ends.
    EXPECT_GE(imgdec_view_scale(65535, 1, 1, &dw, &dw0, &dh), 0);
}

TEST(ImgdecScale, ThumbnailScaleExamples) {
    int dw = 0, dw0 = 0, dh = 0;
    EXPECT_EQ(imgdec_thumb_scale(2592, 1944, 640, 480, &dw, &dw0, &dh), 2);
    EXPECT_EQ(dw, 656);
    EXPECT_EQ(dw0, 648);
    EXPECT_EQ(dh, 486);
    EXPECT_EQ(imgdec_thumb_scale(640, 480, 640, 480, &dw, &dw0, &dh), 0);
    EXPECT_EQ(dw, 640);
    // No floor at 1/8: a huge picture is decoded as small as the target asks.
    EXPECT_EQ(imgdec_thumb_scale(60000, 40000, 640, 480, &dw, &dw0, &dh), 6);
    EXPECT_EQ(dw0, 938);
    EXPECT_EQ(dh, 625);
    EXPECT_EQ(imgdec_thumb_scale(400, 60000, 640, 480, &dw, &dw0, &dh), 6);
    EXPECT_EQ(imgdec_thumb_scale(0, 10, 640, 480, &dw, &dw0, &dh), -1);
}

TEST(ImgdecScale, FrameOfEveryMode) {
    int w, h;
    for (int mode : {-1, 0, 1, 6, 99}) {
        imgdec_frame(mode, &w, &h);
        EXPECT_EQ(w, 480);
        EXPECT_EQ(h, 272);
    }
    imgdec_frame(4, &w, &h);
    EXPECT_EQ(h, 480);
    imgdec_frame(5, &w, &h);
    EXPECT_EQ(h, 576);
}

// 47 bytes of BMP whose headers claim about 3.69 GB (as the length of the info
// header, or as the offset of the pixels) are refused before the loader
// reserves what they claim.
TEST(ImageDecoderInput, BmpHeadersClaimingGigabytesAreRefusedBeforeAnyAllocation) {
    for (const char* name : {"bmp_info_size_3690mb.bmp", "bmp_pixels_at_3690mb.bmp"}) {
        SCOPED_TRACE(name);
        std::ifstream f(std::string(TEST_FIXTURES) + "/screen/" + name, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), {});
        ASSERT_EQ(data.size(), 47u);
        alloc_watch::scope watch;
        EXPECT_EQ(coproc_image_decode(data.data(), data.size(), 100, 100), -EINVAL);
        EXPECT_LT(alloc_watch::largest().load(), size_t{64} << 20) << "the largest allocation of the decode";
    }
}

class ImageDecoder : public EngineRun {
protected:
    void SetUp() override {
        EngineRun::SetUp();
        ASSERT_GE(plat_fb_set_mode(480, 272), 0);
        plat_video_clear();
        ASSERT_EQ(engine_decode_still(1), 1);
    }
    void TearDown() override {
        imgdec_stop();
        EngineRun::TearDown();
    }
    std::string make(const std::string& name, const std::string& args) {
        std::string host = dir + "/hdd/" + name;
        EXPECT_EQ(sh("convert " + args + " '" + host + "' 2>/dev/null"), 0);
        return "/mnt/hdd/" + name;
    }
    // PSNR of the video layer's rectangle against ImageMagick's resize of the file.
    double psnr(const std::string& name, int x, int y, int w, int h) {
        std::string ref = dir + "/ref.rgb";
        std::string cmd = "convert '" + dir + "/hdd/" + name + "' -resize " + std::to_string(w) + "x" +
                          std::to_string(h) + "! -depth 8 rgb:'" + ref + "'";
        if (sh(cmd) != 0) return 0;
        std::ifstream f(ref, std::ios::binary);
        std::vector<uint8_t> rgb((std::istreambuf_iterator<char>(f)), {});
        if (rgb.size() != size_t(w) * h * 3) return 0;
        const uint16_t* layer = plat_video_layer();
        int stride = plat_fb_stride();
        double se = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                uint16_t v = layer[(y + r) * stride + x + c];
                int px[3] = {(v >> 11) * 255 / 31, ((v >> 5) & 63) * 255 / 63, (v & 31) * 255 / 31};
                for (int k = 0; k < 3; ++k) {
                    double d = px[k] - rgb[(size_t(r) * w + c) * 3 + k];
                    se += d * d;
                }
            }
        double mse = se / (double(w) * h * 3);
        return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    }
    bool layer_empty() {
        const uint16_t* l = plat_video_layer();
        for (int i = 0; i < 480 * 272; ++i)
            if (l[i]) return false;
        return true;
    }
};

// Still-picture decoding hands the decoder's output memory to the picture
// loaders and to the document engine: a PNG loaded while the loader decodes
// into its target lands there.
TEST_F(ImageDecoder, StillDecodingHandsItsOutputMemoryToThePictureLoaders) {
    EXPECT_EQ(imgosd_target_set(), 1);
    imgdec_stop();
    imgosd_clear_target_set();
    ASSERT_EQ(engine_decode_still(1), 1);
    EXPECT_EQ(imgosd_target_set(), 1);
    uint32_t size = 0;
    uint8_t* out = engine_picture_buffer(&size);
    ASSERT_NE(out, nullptr);
    // The same memory the document engine borrows.
    EXPECT_EQ(imgdec_work_buffer(), out);
    EXPECT_GE(size, 0x570000u);
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 9, 5);
    gdk_pixbuf_fill(pb, 0x102030ff);
    gchar* png = nullptr;
    gsize length = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pb, &png, &length, "png", nullptr, nullptr));
    g_object_unref(pb);
    gdk_pixbuf__png_set_use_target_buffer(1);
    GdkPixbuf* loaded = pixbuf_target_load_data(reinterpret_cast<uint8_t*>(png), length, nullptr);
    gdk_pixbuf__png_set_use_target_buffer(0);
    g_free(png);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_pixels(loaded), out);
    EXPECT_EQ(out[0], 0x10);
    EXPECT_EQ(out[9 * 3 * 4 + 2], 0x30);
    g_object_unref(loaded);
}

TEST_F(ImageDecoder, BaselineJpegIsShownFittedAndCentred) {
    std::string p = make("a.jpg", "-size 800x600 -seed 7 plasma:");
    ASSERT_EQ(imgdec_open_view(p.c_str(), 800, 600, 0, 100), 1);
    EXPECT_TRUE(coproc_image_output_on());
    img_window_rec_t w = coproc_image_last_window();
    EXPECT_EQ(w.dst_w, 368);
    EXPECT_EQ(w.dst_h, 272);
    EXPECT_EQ(w.dst_x, 56);
    EXPECT_EQ(w.dst_y, 0);
    EXPECT_GT(psnr("a.jpg", 56, 0, 368, 272), 30.0);
}

TEST_F(ImageDecoder, LargeJpegDecodesReducedAndStillMatches) {
    std::string p = make("big.jpg", "-size 2000x1500 -seed 3 plasma: -blur 0x2");
    ASSERT_EQ(imgdec_open_view(p.c_str(), 2000, 1500, 0, 100), 1);
    EXPECT_EQ(coproc_image_decoded_width(), 1008);
    EXPECT_EQ(coproc_image_decoded_height(), 750);
    img_window_rec_t w = coproc_image_last_window();
    EXPECT_EQ(w.dst_h, 272);
    EXPECT_GT(psnr("big.jpg", w.dst_x, w.dst_y, w.dst_w * 1000 / 1008, w.dst_h), 30.0);
}

TEST_F(ImageDecoder, GifIsDecodedToo) {
    std::string p = make("g.gif", "-size 320x200 -seed 5 plasma: -blur 0x3");
    ASSERT_EQ(imgdec_open_view(p.c_str(), 320, 200, 0, 100), 1);
    img_window_rec_t w = coproc_image_last_window();
    EXPECT_EQ(w.dst_x, 80);
    EXPECT_EQ(w.dst_y, 36);
    EXPECT_GT(psnr("g.gif", 80, 36, 320, 200), 30.0);
}

// The picture formats of the device are decoded, whatever the file is named;
// others the toolkit could read (icons, pixmaps, targa, netpbm) are refused.
TEST_F(ImageDecoder, OnlyTheDevicesPictureFormatsAreDecoded) {
    struct Case {
        const char* made;  // ImageMagick writes the format of this name
        bool shown;
    } cases[] = {{"f.png", true},  {"f.bmp", true},  {"f.tif", true},  {"f.gif", true},
                 {"f.ico", false}, {"f.xpm", false}, {"f.tga", false}, {"f.ppm", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made);
        make(c.made, "-size 64x48 -seed 6 plasma: -blur 0x2");
        // Named as a JPEG, as a renamed file on the disk would be.
        std::string named = std::string(c.made) + ".jpg";
        sh("cp '" + dir + "/hdd/" + c.made + "' '" + dir + "/hdd/" + named + "'");
        EXPECT_EQ(imgdec_open_view(("/mnt/hdd/" + named).c_str(), 64, 48, 0, 100), c.shown ? 1 : -1);
        EXPECT_EQ(coproc_image_output_on(), c.shown);
        if (c.shown) EXPECT_GT(psnr(c.made, 208, 112, 64, 48), 30.0);
    }
}

TEST_F(ImageDecoder, ZoomAndPanMoveTheView) {
    std::string p = make("z.jpg", "-size 800x600 -seed 9 plasma:");
    ASSERT_EQ(imgdec_open_view(p.c_str(), 800, 600, 0, 100), 1);
    ASSERT_EQ(imgdec_zoom(150, -1), 1);
    imgdec_words_t w = imgdec_words();
    EXPECT_EQ(w.view_w, 480);  // 1.5 x 363 = 544 wide, capped at the frame
    EXPECT_EQ(w.view_h, 272);
    int x0 = w.org_x;
    EXPECT_GT(x0, 0);
    ASSERT_EQ(imgdec_pan(32, 0), 1);
    EXPECT_EQ(imgdec_words().org_x, x0 + 32);
    for (int i = 0; i < 20; ++i) imgdec_pan(32, 0);
    w = imgdec_words();
    EXPECT_EQ(w.org_x + w.src_w, w.dec_w0);  // stops at the right edge
    for (int i = 0; i < 40; ++i) imgdec_pan(-32, -32);
    EXPECT_EQ(imgdec_words().org_x, 0);
    EXPECT_EQ(imgdec_words().org_y, 0);
    // A mode the frames do not list zooms within the panel's frame (a frame
    // of 0 x 0 would leave nothing to show and divide by its size).
    ASSERT_EQ(imgdec_zoom(150, 0), 1);
    EXPECT_EQ(imgdec_words().view_w, 480);
    EXPECT_EQ(imgdec_words().view_h, 272);
    EXPECT_EQ(coproc_image_last_window().dst_w, 480);
    ASSERT_EQ(imgdec_zoom(100, -1), 1);
    EXPECT_EQ(imgdec_words().org_x, 0);
    // Pan on an unzoomed picture narrower than the frame does nothing.
    imgdec_pan(16, 0);
    EXPECT_EQ(imgdec_words().org_x, 0);
}

// A zoomed view that is panned is placed as the unzoomed picture is: when the
// decoded width is not a multiple of 16, the window stands a pixel or two
// right of the panel's left edge (a black stripe there, as the README says);
// the zoom itself places it at the edge.
TEST_F(ImageDecoder, APannedViewOfAnOddWidthStandsOffTheLeftEdge) {
    std::string p = make("odd.jpg", "-size 810x600 -seed 9 plasma:");
    ASSERT_EQ(imgdec_open_view(p.c_str(), 810, 600, 0, 100), 1);
    ASSERT_EQ(imgdec_zoom(200, -1), 1);
    EXPECT_EQ(coproc_image_last_window().dst_x, 0);
    ASSERT_EQ(imgdec_pan(32, 0), 1);
    EXPECT_EQ(coproc_image_last_window().dst_x, (480 - 480 * 810 / 816) / 2);
}

// A picture load in progress is seen by the engine: the read-ahead holds back
// while music has enough in the ring, and goes on reading once the load ends.
// The file is a pipe, so the load stays under way until the test writes it.
TEST_F(ImageDecoder, APictureLoadUnderWayHoldsTheReadAhead) {
    std::string real = make("real.jpg", "-size 64x48 xc:green");
    std::string pipe = dir + "/hdd/slow.jpg";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    int result = 0;
    std::thread viewer([&] { result = imgdec_open_view("/mnt/hdd/slow.jpg", 64, 48, 0, 100); });
    ASSERT_TRUE(wait_for([] { return engine_ring.image_busy.load() == 1; })) << "the engine never sees the load";
    EXPECT_EQ(imgdec_busy(), 1);
    media_object_t m{};
    m.handle = -1;  // a refill would fail its read
    // the file callbacks an open sets (this case opens no media)
    engine_file_ops.read = [](int h, void* b, int n) { return static_cast<int>(hdd_read(h, b, static_cast<size_t>(n))); };
    engine_sw_audio_mode = 1;
    engine_ring.end = 0;
    engine_ring.idle = 0;
    engine_ring.avail = 0x80001;
    EXPECT_EQ(readahead_fill(&m), 1) << "no refill while the picture loads";
    EXPECT_EQ(engine_ring.avail.load(), 0x80001u);
    engine_ring.avail = 0x80000;
    EXPECT_EQ(readahead_fill(&m), 10) << "a ring at the threshold is topped up all the same";
    sh("cat '" + dir + "/hdd/real.jpg' > '" + pipe + "'");
    viewer.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(engine_ring.image_busy.load(), 0);
    engine_ring.avail = 0x80001;
    EXPECT_EQ(readahead_fill(&m), 10) << "the load is over: the ring is read again";
    engine_sw_audio_mode = 0;
    engine_ring_reset();
    (void)real;
}

// The photo viewer shows a zoomed picture again (back from a menu) with the
// zoom it had: the view comes back where the user had panned it. A picture
// opened unzoomed is shown whole and leaves the zoom's view as it was.
TEST_F(ImageDecoder, APictureShownAgainAtItsZoomKeepsItsPan) {
    std::string p = make("z.jpg", "-size 800x600 -seed 9 plasma:");
    ASSERT_EQ(imgdec_open_view(p.c_str(), 800, 600, 0, 100), 1);
    ASSERT_EQ(imgdec_zoom(150, -1), 1);
    ASSERT_EQ(imgdec_pan(32, 16), 1);
    imgdec_words_t panned = imgdec_words();
    imgdec_output_off();
    ASSERT_EQ(imgdec_open_view(p.c_str(), 800, 600, 0, 150), 1);
    imgdec_words_t again = imgdec_words();
    EXPECT_EQ(again.org_x, panned.org_x);
    EXPECT_EQ(again.org_y, panned.org_y);
    img_window_rec_t w = coproc_image_last_window();
    EXPECT_EQ(w.src_x, panned.org_x);
    EXPECT_EQ(w.src_y, panned.org_y);
    EXPECT_EQ(w.dst_w, panned.view_w);
    EXPECT_TRUE(coproc_image_output_on());
    ASSERT_EQ(imgdec_open_view(p.c_str(), 800, 600, 0, 100), 1);
    w = coproc_image_last_window();
    EXPECT_EQ(w.src_x, 0);
    EXPECT_EQ(w.src_w, 800);
    EXPECT_EQ(w.dst_w, 368);  // 800x600 fitted into 480x272, to a multiple of 16
    EXPECT_EQ(imgdec_words().view_w, panned.view_w) << "the zoom's view stays";
    EXPECT_EQ(imgdec_words().org_x, panned.org_x);
}

// On TV output the picture is fitted into the TV mode's frame (the image size
// is fitted there, not the decoded one), lands in the video layer of the
// TV-sized framebuffer, and goes back to the panel's frame after the switch back.
TEST_F(ImageDecoder, TvOutputPlacesThePictureInTheTvFrame) {
    struct tv_case {
        int (*output)();
        int fb_w, fb_h, mode;
        int dst_x, dst_y, dst_w, dst_h;
        int zoom_view_w, zoom_view_h;  // after a 150 % zoom, reduced to 140 on TV
    } cases[] = {
        {engine_output_tv_480, 640, 480, 2, 0, 0, 640, 480, 640, 480},
        {engine_output_tv_576, 640, 576, 3, 0, 48, 640, 480, 640, 576},
    };
    std::string p = make("tv.jpg", "-size 800x600 -seed 11 plasma: -blur 0x1");
    for (const tv_case& c : cases) {
        SCOPED_TRACE(c.fb_h);
        ASSERT_GE(plat_fb_set_mode(c.fb_w, c.fb_h), 0);
        plat_video_clear();
        ASSERT_EQ(c.output(), 1);
        ASSERT_EQ(imgdec_open_view(p.c_str(), 800, 600, 0, 100), 1);
        EXPECT_EQ(E.output_mode, c.mode);
        img_window_rec_t w = coproc_image_last_window();
        EXPECT_EQ(w.dst_x, c.dst_x);
        EXPECT_EQ(w.dst_y, c.dst_y);
        EXPECT_EQ(w.dst_w, c.dst_w);
        EXPECT_EQ(w.dst_h, c.dst_h);
        EXPECT_EQ(w.src_w, 800);
        EXPECT_EQ(w.src_h, 600);
        EXPECT_GT(psnr("tv.jpg", c.dst_x, c.dst_y, c.dst_w, c.dst_h), 30.0);
        // Nothing of the picture above or below its rectangle.
        const uint16_t* layer = plat_video_layer();
        int stray = 0;
        for (int y = 0; y < c.fb_h; ++y)
            if (y < c.dst_y || y >= c.dst_y + c.dst_h)
                for (int x = 0; x < c.fb_w; ++x) stray += layer[y * plat_fb_stride() + x] != 0;
        EXPECT_EQ(stray, 0);
        ASSERT_EQ(imgdec_zoom(150, -1), 1);
        imgdec_words_t words = imgdec_words();
        EXPECT_EQ(words.view_w, c.zoom_view_w);
        EXPECT_EQ(words.view_h, c.zoom_view_h);
        ASSERT_EQ(imgdec_zoom(100, -1), 1);
        EXPECT_EQ(coproc_image_last_window().dst_y, c.dst_y);
    }
    // Back on the panel the 100 % reset fits the picture into 480x272 again.
    ASSERT_GE(plat_fb_set_mode(480, 272), 0);
    ASSERT_EQ(engine_output_lcd(), 1);
    ASSERT_EQ(imgdec_zoom(100, -1), 1);
    img_window_rec_t w = coproc_image_last_window();
    EXPECT_EQ(w.dst_x, 56);
    EXPECT_EQ(w.dst_y, 0);
    EXPECT_EQ(w.dst_w, 368);
    EXPECT_EQ(w.dst_h, 272);
    EXPECT_GT(psnr("tv.jpg", 56, 0, 368, 272), 30.0);
}

// While music plays through the read-ahead ring the decoder keeps its
// program: a stop only switches the picture output off, whatever the play
// state says.
TEST_F(ImageDecoder, StopWhileMusicPlaysThroughTheRingOnlySwitchesTheOutputOff) {
    std::string p = make("m.jpg", "-size 64x64 xc:red");
    ASSERT_EQ(imgdec_open_view(p.c_str(), 64, 64, 0, 100), 1);
    int stops = coproc_request_count(IMG_STOP);
    engine_sw_audio_mode = 1;
    E.play_state = PLAY_STOPPED;
    EXPECT_EQ(imgdec_stop(), 1);
    EXPECT_FALSE(coproc_image_output_on());
    EXPECT_EQ(coproc_request_count(IMG_STOP), stops);
    engine_sw_audio_mode = 0;
    EXPECT_EQ(imgdec_stop(), 1);
    EXPECT_EQ(coproc_request_count(IMG_STOP), stops + 1);
}

TEST_F(ImageDecoder, BadFilesAreRefusedAndLeaveTheOutputOff) {
    std::string junk = dir + "/hdd/junk.jpg";
    sh("head -c 5000 /dev/urandom > '" + junk + "'");
    EXPECT_EQ(imgdec_open_view("/mnt/hdd/junk.jpg", 800, 600, 0, 100), -1);
    EXPECT_FALSE(coproc_image_output_on());
    EXPECT_TRUE(layer_empty());
    EXPECT_EQ(imgdec_busy(), 0);
    EXPECT_EQ(imgdec_open_view("/mnt/hdd/none.jpg", 800, 600, 0, 100), -1);
    std::string p = make("ok.jpg", "-size 64x64 xc:red");
    EXPECT_EQ(imgdec_open_view(p.c_str(), 0, 64, 0, 100), -1);  // a 0 size is refused
    // A file longer than the input area is not loaded.
    sh("head -c " + std::to_string(IMG_INPUT_SIZE + 10) + " /dev/zero > '" + dir + "/hdd/huge.jpg'");
    EXPECT_EQ(imgdec_open_view("/mnt/hdd/huge.jpg", 64, 64, 0, 100), -1);
    // A JPEG whose picture data is damaged a third of the way in is refused.
    std::string t = make("t.jpg", "-size 400x300 -seed 2 plasma:");
    sh("cp '" + dir + "/hdd/t.jpg' '" + dir + "/hdd/bad.jpg' && printf '\\377\\001%.0s' $(seq 1000) | dd of='" +
       dir + "/hdd/bad.jpg' bs=1 seek=$(( $(stat -c %s '" + dir + "/hdd/t.jpg') / 3 )) conv=notrunc status=none");
    EXPECT_EQ(imgdec_open_view("/mnt/hdd/bad.jpg", 400, 300, 0, 100), -1);
    EXPECT_FALSE(coproc_image_output_on());
}

// A JPEG cut short shows what could be decoded and black below it: the top of
// the picture as the whole file shows it, the bottom rows black.
TEST_F(ImageDecoder, ACutJpegShowsItsDecodedRowsAndBlackBelow) {
    std::string whole = make("t.jpg", "-size 400x300 -seed 2 plasma:");
    ASSERT_EQ(imgdec_open_view(whole.c_str(), 400, 300, 0, 100), 1);
    const img_window_rec_t w = coproc_image_last_window();
    const int stride = plat_fb_stride();
    auto band = [&](int y0, int y1) {
        std::vector<uint16_t> v;
        for (int y = y0; y < y1; ++y)
            for (int x = w.dst_x; x < w.dst_x + w.dst_w; ++x) v.push_back(plat_video_layer()[y * stride + x]);
        return v;
    };
    const std::vector<uint16_t> top = band(0, 40), bottom = band(232, 272);
    sh("head -c $(( $(stat -c %s '" + dir + "/hdd/t.jpg') / 3 )) '" + dir + "/hdd/t.jpg' > '" + dir + "/hdd/cut.jpg'");
    ASSERT_EQ(imgdec_open_view("/mnt/hdd/cut.jpg", 400, 300, 0, 100), 1);
    EXPECT_TRUE(coproc_image_output_on());
    EXPECT_EQ(band(0, 40), top);
    // Black is kept as the darkest shown value, 1, not as "nothing shown".
    int lit_before = 0, lit_now = 0;
    for (uint16_t v : bottom) lit_before += v > 1;
    for (uint16_t v : band(232, 272)) lit_now += v > 1;
    EXPECT_GT(lit_before, 10000);
    EXPECT_EQ(lit_now, 0);
}

// A picture handed over in memory (a broadcast slide) goes into memory at its
// place first and shows on the layer with the refresh; a damaged picture after
// it is refused and leaves the shown one.
TEST_F(ImageDecoder, ThumbnailFromMemoryShowsAtItsPlaceOnRefresh) {
    make("s.jpg", "-size 160x120 -seed 4 plasma: -blur 0x2 -quality 90");
    std::ifstream f(dir + "/hdd/s.jpg", std::ios::binary);
    std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(f)), {});
    ASSERT_GT(jpeg.size(), 1000u);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(imgdec_decode_thumb(nullptr, jpeg.data(), 160, 120, 104, 76, 160, 120, &x, &y, &w, &h,
                                  uint32_t(jpeg.size()), 0),
              1);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    EXPECT_TRUE(layer_empty()) << "not shown before the refresh";
    ASSERT_EQ(imgdec_refresh(), 1);
    EXPECT_GT(psnr("s.jpg", 104, 76, 160, 120), 30.0);
    EXPECT_EQ(plat_video_layer()[75 * plat_fb_stride() + 104], 0) << "nothing above its rectangle";
    // Noise after a valid start: refused, the picture stays.
    std::vector<uint8_t> noisy(jpeg);
    for (size_t i = 700; i < noisy.size(); ++i) noisy[i] = uint8_t(i * 131 + 7);
    EXPECT_EQ(imgdec_decode_thumb(nullptr, noisy.data(), 160, 120, 104, 76, 160, 120, &x, &y, &w, &h,
                                  uint32_t(noisy.size()), 0),
              -1);
    EXPECT_GT(psnr("s.jpg", 104, 76, 160, 120), 30.0);
    // Cut short: shown as far as it decodes, black below; its top rows are the
    // whole picture's.
    std::vector<uint16_t> top;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 160; ++c) top.push_back(plat_video_layer()[(76 + r) * plat_fb_stride() + 104 + c]);
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2));
    EXPECT_EQ(imgdec_decode_thumb(nullptr, cut.data(), 160, 120, 104, 76, 160, 120, &x, &y, &w, &h,
                                  uint32_t(cut.size()), 0),
              1);
    ASSERT_EQ(imgdec_refresh(), 1);
    std::vector<uint16_t> top_now, bottom_now;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 160; ++c) {
            top_now.push_back(plat_video_layer()[(76 + r) * plat_fb_stride() + 104 + c]);
            bottom_now.push_back(plat_video_layer()[(76 + 104 + r) * plat_fb_stride() + 104 + c]);
        }
    EXPECT_EQ(top_now, top);
    EXPECT_EQ(std::count_if(bottom_now.begin(), bottom_now.end(), [](uint16_t v) { return v > 1; }), 0);
    EXPECT_EQ(imgdec_busy(), 0);
    imgdec_output_off();
    EXPECT_TRUE(layer_empty());
}

TEST_F(ImageDecoder, CmykJpegIsRefusedNotMisread) {
    std::string p = make("c.jpg", "-size 64x64 xc:blue -colorspace CMYK");
    EXPECT_EQ(imgdec_open_view(p.c_str(), 64, 64, 0, 100), -1);
}

TEST_F(ImageDecoder, ThumbnailIsClippedToTheCallersBuffer) {
    std::string p = make("th.jpg", "-size 2592x1944 xc:green");
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(imgdec_decode_thumb(p.c_str(), nullptr, 2592, 1944, 3, 4, 160, 120, &x, &y, &w, &h, 0, 0), 1);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
    EXPECT_EQ(h, 119);  // 656x486 fitted into 160x120
    EXPECT_EQ(coproc_image_decoded_width(), 656);
    // A buffer smaller than the thumbnail, with a guard row after it; the
    // delivery request under its other name (imgdec_set_rotation) alike.
    for (auto fetch : {imgdec_fetch_pixels, imgdec_set_rotation}) {
        std::vector<uint8_t> buf(50 * 3 * 41, 0xAA);
        ASSERT_EQ(fetch(buf.data(), IMG_FORMAT_RGB, 50, 40, 150), 1);
        EXPECT_LT(buf[0], 40);   // red
        EXPECT_GT(buf[1], 100);  // green
        EXPECT_GT(buf[50 * 3 * 39 + 49 * 3 + 1], 100);  // the last pixel
        for (size_t i = 50 * 3 * 40; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAA);
    }
}

}  // namespace

// A header claiming 4000 x 3000 pixels over a few bytes of picture data: the
// decode stops where the data ends instead of making up the 12 million
// pixels; what it gives is the rows decoded and black below them.
TEST_F(ImageDecoder, AHugeHeaderOverLittleDataCostsTheData) {
    make("small.jpg", "-size 64x64 -seed 3 plasma: -quality 90");
    std::ifstream f(dir + "/hdd/small.jpg", std::ios::binary);
    std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(f)), {});
    auto marker = [&](uint8_t code) {
        for (size_t i = 0; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
        return jpeg.size();
    };
    size_t sof = marker(0xC0), sos = marker(0xDA);
    ASSERT_LT(sof + 9, jpeg.size()) << "a baseline picture";
    ASSERT_LT(sos + 4, jpeg.size());
    int w = 0, h = 0;
    uint8_t* rgb = nullptr;
    ASSERT_TRUE(coproc_image_jpeg_rgb(jpeg.data(), jpeg.size(), 1, &w, &h, &rgb));
    free(rgb);
    EXPECT_EQ(w, 64);
    jpeg[sof + 5] = 3000 >> 8;
    jpeg[sof + 6] = 3000 & 0xFF;
    jpeg[sof + 7] = 4000 >> 8;
    jpeg[sof + 8] = 4000 & 0xFF;
    size_t data = sos + 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
    for (size_t keep : {size_t{0}, size_t{20}, size_t{200}}) {
        SCOPED_TRACE(keep);
        std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(std::min(data + keep, jpeg.size())));
        uint64_t before = coproc_image_pixels_decoded();
        rgb = nullptr;
        ASSERT_TRUE(coproc_image_jpeg_rgb(cut.data(), cut.size(), 1, &w, &h, &rgb));
        ASSERT_NE(rgb, nullptr);
        EXPECT_EQ(w, 4000);
        EXPECT_EQ(h, 3000);
        size_t lit = 0;
        for (size_t i = size_t(16) * 4000 * 3; i < size_t(4000) * 3000 * 3; ++i) lit += rgb[i] != 0;
        EXPECT_EQ(lit, 0u) << "below the first row of blocks";
        free(rgb);
        // One row of blocks at most (16 rows of 4000 pixels), not 3000 rows.
        EXPECT_LE(coproc_image_pixels_decoded() - before, uint64_t{16} * 4000);
    }
}
