// Power timers: LCD off, auto power-off, sleep timer and the start-reason
// timer, as toolkit timeouts of priority 200 in the GUI thread.
#pragma once

enum : int {
  POWER_TIMER_PRIORITY = 200,
  EXIT_POWER_OFF = 9,
  EXIT_RESTART = 22,
  SLEEP_TICK_MS = 60000,
};

void app_user_activity();
void app_arm_power_timers(int wake);
void app_arm_lcd_timer(int wake);
void app_lcd_off();
int app_lcd_timeout(void* unused);
int app_auto_off_timeout(void* unused);
int app_sleep_tick(void* unused);
int app_reason_timeout(void* unused);
void app_cancel_lcd_timer();
void app_cancel_auto_off_timer();
void app_cancel_lcd_and_auto_off();
void app_cancel_sleep_timer();
void app_cancel_reason_timer();
void app_arm_sleep_timer();
void app_arm_reason_timer(int seconds);
void app_set_start_reason(int value);
int app_get_start_reason();
void app_request_power_off();
