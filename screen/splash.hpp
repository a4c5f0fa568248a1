// The boot splash: a status message and an animated progress line drawn
// straight into the panel's framebuffer until the engine threads run.
#pragma once
#include <semaphore.h>

#include <atomic>
#include <cstdint>

extern int splash_mem_fd;
extern uint16_t* splash_fb;
extern std::atomic<int> splash_frame;
extern sem_t splash_sem;

int splash_start();
int splash_progress_text(int type);
int splash_stop(int ignored);
int splash_stop();
// Start-up's shorter name for splash_progress_text.
int splash_text(int type);
// The progress line's interval timer: SIGALRM calls callback interval_us
// after each arming, and the handler arms it again while the timer is on.
int splash_timer_start(void (*callback)(int), long interval_us);
int splash_timer_arm();
void splash_alarm(int signo);
int splash_timer_running();
void splash_timer_off();
void splash_tick(int signo = 0);
