// The screenshot of the video picture: the frame record as a bottom-up
// 24-bit BMP, read back by ffmpeg; records the file could not hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "shell/startup/system_device.hpp"
#include "core/sysdev.hpp"
#include "engine/engine_types.hpp"
#include "engine/rec.hpp"
#include "platform/mount.hpp"
#include "platform/path_map.hpp"
#include "platform/sysdev_sim.hpp"

namespace {

namespace fs = std::filesystem;

class Screenshot : public ::testing::Test {
protected:
    std::string dir;
    int width = 0, height = 0;
    void SetUp() override {
        dir = (fs::temp_directory_path() / ("shot_" + std::to_string(getpid()))).string();
        fs::remove_all(dir);
        fs::create_directories(dir + "/hdd");
        plat_set_device_root(dir);
        plat_mount_reset();
        plat_sysdev_reset();
        ASSERT_GE(sysdev_open(), 0);
        std::snprintf(engine_shared.shot_path, sizeof engine_shared.shot_path, "/mnt/hdd/shot.bmp");
    }
    void TearDown() override {
        plat_sysdev_set_frame_source(nullptr);
        fs::remove_all(dir);
    }
    // A picture: the left half grey, the right half a saturated colour.
    void picture(int w, int h) {
        width = w;
        height = h;
        plat_sysdev_set_frame_source([this](uint16_t* pw, uint16_t* ph, uint8_t* px, size_t cap) {
            *pw = static_cast<uint16_t>(width);
            *ph = static_cast<uint16_t>(height);
            size_t n = static_cast<size_t>(width) * height;
            if (n * 2 > cap) return true;  // sizes the record cannot hold, as a broken source sends them
            uint8_t* Y = px;
            uint8_t* U = Y + n;
            uint8_t* V = U + n / 2;
            for (int r = 0; r < height; ++r)
                for (int c = 0; c < width; ++c) {
                    bool right = c >= width / 2;
                    Y[r * width + c] = right ? 81 : 126;
                    if (!(c & 1)) {
                        U[(r * width + c) / 2] = right ? 90 : 128;
                        V[(r * width + c) / 2] = right ? 240 : 128;
                    }
                }
            return true;
        });
    }
    std::string host() const { return dir + "/hdd/shot.bmp"; }
    std::vector<uint8_t> decoded(int w, int h) {
        std::string raw = dir + "/shot.rgb";
        std::string cmd = "ffmpeg -v error -y -i '" + host() + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(raw, std::ios::binary);
        std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(d.size(), static_cast<size_t>(w) * h * 3);
        return d;
    }
};

TEST_F(Screenshot, PanelSizedPictureIsA391734ByteBmp) {
    picture(480, 272);
    EXPECT_EQ(engine_screenshot(), 1);
    EXPECT_EQ(fs::file_size(host()), 391734u);
    auto rgb = decoded(480, 272);
    ASSERT_FALSE(rgb.empty());
    // top-left grey, right half red (the conversion of the record's formula)
    EXPECT_NEAR(rgb[0], 128, 2);
    EXPECT_NEAR(rgb[1], 128, 2);
    EXPECT_NEAR(rgb[2], 128, 2);
    size_t right = (10 * 480 + 400) * 3;
    EXPECT_GT(rgb[right], 200);
    EXPECT_LT(rgb[right + 1], 40);
    EXPECT_LT(rgb[right + 2], 40);
}

TEST_F(Screenshot, RowsArePaddedToWholeWords) {
    picture(366, 20);  // 1098 bytes a row: two bytes of padding
    EXPECT_EQ(engine_screenshot(), 1);
    EXPECT_EQ(fs::file_size(host()), 54u + 1100u * 20u);
    auto rgb = decoded(366, 20);
    ASSERT_FALSE(rgb.empty());
    EXPECT_NEAR(rgb[(19 * 366 + 5) * 3], 128, 2) << "the last row is the picture's bottom, not padding";
}

TEST_F(Screenshot, PicturesTheRecordCannotHoldAreRefused) {
    for (auto wh : {std::pair<int, int>{367, 20}, {640, 577}, {0, 10}}) {
        picture(wh.first, wh.second);
        EXPECT_EQ(engine_screenshot(), -20) << wh.first << "x" << wh.second;
    }
    std::snprintf(engine_shared.shot_path, sizeof engine_shared.shot_path, "/mnt/hdd/no/such/folder/x.bmp");
    picture(480, 272);
    EXPECT_EQ(engine_screenshot(), -10);
}

}  // namespace
