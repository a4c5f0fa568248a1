// The link to the system-control device "/dev/mrr7": plain numbered requests
// and record transfers selected by the byte count, with the small wrappers
// the system uses for power, display, disk power, clock and system modes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "core/result.hpp"
#include "platform/sysdev_abi.hpp"

// Opens the link once per run and brings the device to the stored settings
// (TV standard, state 23, volume, stereo, video off, the status record, output
// sense, fade hold, contrast, speaker mode, the board record, the system mode
// "open" and input 3). Returns the start reason of the status record, 1 when
// the link was open already, or the result word of a failed open.
result_code_t sysdev_open();
bool sysdev_is_open();
int sysdev_request(int request, int arg);
// The request's own answer (a level, a flags word), or -1 when refused.
long sysdev_request_answer(int request, int arg);
int sysdev_read(void* buffer, size_t size, int record);
int sysdev_write(const void* buffer, size_t size, int record);
int sysdev_read_typed(int type, void* buffer);
int8_t* sysdev_status_record();
int8_t* sysdev_power_record();
int sysdev_key_status();
int sysdev_status_byte(int index);
const uint8_t* sysdev_board_info();
// The clock's time (also through out); its weekday byte through weekday.
result_code_t sysdev_read_record1(time_t* out, int* weekday = nullptr);
result_code_t sysdev_read_alarm(time_t* out);
int sysdev_write_record(time_t t, int byte3);
time_t rtc_to_time(const uint8_t* record, int* out_byte3);
int time_to_rtc(time_t t, uint8_t* record, int byte3);
int sysdev_read_u16_pair(int* width, int* height, uint8_t* buffer);
result_code_t sysdev_req21(int level);
result_code_t sysdev_read_req2_5(int* out);
// Request 2 with 3 and with 4; the result into the out value when one is given.
result_code_t sysdev_read_req2_3(int* out);
result_code_t sysdev_read_req2_4(int* out);
int sysdev_req22(int value);
int sysdev_req27(int value);
int sysdev_set_41(int value);
int sysdev_req43();
int sysdev_req16_3();
int sysdev_read_req19(int value);
int sysdev_write_req20(int a, int b);
int sysdev_req30_31(int gain);
int sysdev_req36_37(int gain);
int sysdev_req38(int gain);
// The volume pairs: left and right of the main output (requests 5 and 6) and
// of the second one (25 and 26); -1 when either is refused.
int sysdev_req5_6(int a, int b);
int sysdev_req25_26(int a, int b);
void sysdev_power_on();
void sysdev_power_off();
int sysdev_power_state();
void sysdev_panel_on();
void sysdev_panel_off();
void sysdev_display_on();
void sysdev_display_off();
void sysdev_mode12();
void sysdev_mode13();
void sysdev_set_system_mode(int kind);
void sysdev_disk_power_on();
void sysdev_disk_power_off();
void sysdev_disk_power_off_now();
int sysdev_disk_powered();
int sysdev_power_action(int exit_code);
int sysdev_req1_toggle(int* out);
int sysdev_read_key(int* out);
void sysdev_clear_ff_tail(uint8_t* buffer, size_t length);
void sysdev_display_11();
void sysdev_exit_outputs();
void sysdev_wake();
// Forgets the open link and every cached mark (tests).
void sysdev_reset_for_test();
