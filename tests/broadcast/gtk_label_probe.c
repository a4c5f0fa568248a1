/* Preloaded into a GTK program under test: every text it puts into a label or
 * a window title is written to standard error as one line "gtk-text\t<text>",
 * so that a test can read what the program shows without a screen. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>

typedef void (*set_text_fn)(void*, const char*);

static void report(const char* text) {
  fprintf(stderr, "\ngtk-text\t%s\n", text ? text : "");
  fflush(stderr);
}

#define PASS_ON(name)                                          \
  void name(void* widget, const char* text) {                  \
    static set_text_fn next;                                   \
    if (!next) next = (set_text_fn)dlsym(RTLD_NEXT, #name);    \
    report(text);                                              \
    if (next) next(widget, text);                              \
  }

PASS_ON(gtk_label_set_text)
PASS_ON(gtk_label_set_label)
PASS_ON(gtk_label_set_markup)
PASS_ON(gtk_window_set_title)
