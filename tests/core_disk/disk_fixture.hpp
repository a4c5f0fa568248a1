// A private device folder for one test: DEVICE_ROOT/{hdd,usb,dev,root}.
#pragma once
#include <gtest/gtest.h>

#include <string>

class DeviceFolder : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Host path of a file under the disk folder.
  std::string host(const std::string& rel) const { return root_ + "/hdd/" + rel; }
  std::string usb(const std::string& rel) const { return root_ + "/usb/" + rel; }
  void write_file(const std::string& host_path, const std::string& data) const;
  std::string read_file(const std::string& host_path) const;
  std::string root_;
};
