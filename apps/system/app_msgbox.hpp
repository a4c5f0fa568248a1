// Status codes shown to the user, and the message box glue every
// application calls.
#pragma once
#include <cstdint>

using status_code_t = int;

enum : int {
  TITLE_ERROR = 445,
  TITLE_WARNING = 446,
  STATUS_TEXT_UNITS = 1024,
  MSGBOX_CLOSE_PRIORITY = 200,
};

// The UI text id of a status code (475, "System error", for any other code).
int app_status_text_id(status_code_t code);
// The status text of the current language in a shared UCS-2 buffer.
const uint16_t* app_status_text(status_code_t code);
// 0 for a known code, else the fallback of the context.
status_code_t app_status_or_default(status_code_t code, int context);
int app_msgbox_show(int title_id, status_code_t status, int seconds);
// The same with a UCS-2 text of the caller's instead of a status code.
int app_msgbox_show_text(int title_id, const uint16_t* text, int seconds);
void app_msgbox_prepare(int create);
void app_msgbox_close(long microseconds);
void app_msgbox_cancel_timer();
int app_msgbox_timeout(void* unused);
