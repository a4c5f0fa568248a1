// Program entry, the system initialiser, the ordered shut-down and the exit handler.
#pragma once
#include "core/result.hpp"
#include "core/thread_desc.hpp"

int app_main(int argc, char** argv);
int app_system_init();
result_code_t app_install_exit_handlers();
result_code_t app_install_sigint();
void app_on_sigint(int sig);
void app_exit_cleanup();
result_code_t app_queues_init();
int app_start_gui_thread();
int app_start_engine_threads();
void app_stop_players_at_exit();
int app_start_reason();
// True once an interrupt asked the main loop to shut down.
bool app_interrupted();
