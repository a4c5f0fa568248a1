// Shared set-up of the output tests: a private device folder, a fresh
// simulated board with the link open, and recorders for the services the
// output code reports to.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/sysdev_sim.hpp"

// Calls that reached the recorders, as "name(a,b)".
std::vector<std::string>& recorded();
// Answers of the picture viewer's recorders.
extern int g_wait_decode_result;
extern int g_decode_state;
// Volume pairs the engine sent to the device (requests 5 and 6), since the
// log was last cleared.
std::vector<std::pair<int, int>> engine_pairs();
void clear_engine_pairs();

// Requests of the device log as "number:arg", without record transfers.
std::vector<std::string> requests();
// The same, keeping only the given request numbers.
std::vector<std::string> requests_of(std::initializer_list<int> numbers);

struct OutputTest : ::testing::Test {
  std::string root;
  void SetUp() override;
  void TearDown() override;
};
