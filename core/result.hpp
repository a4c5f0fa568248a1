// Packed 32-bit result words of the lower layers, the common pause and
// broken-down time conversion.
#pragma once
#include <cstdint>
#include <ctime>

// A result word: bit 31 present, bit 30 severity-1, bits 28-29 class,
// bits 22-27 module, bits 16-21 sub-module, bits 0-15 code.
// Success is a positive value (as a rule 1).
using result_code_t = int32_t;

enum result_field_t : int {
  RESULT_FIELD_SEVERITY = 1,
  RESULT_FIELD_CLASS = 2,
  RESULT_FIELD_MODULE = 3,
  RESULT_FIELD_SUBMODULE = 4,
  RESULT_FIELD_CODE = 5,
};

// Numbers in use for the class, module and sub-module fields.
enum : int {
  RESULT_CLASS_ARGUMENT = 2,
  RESULT_CLASS_SYSCALL = 3,
  RESULT_MODULE_SETTINGS = 13,
  RESULT_MODULE_SYSDEV = 14,
  RESULT_SUBMODULE_TEXT = 2,
  RESULT_SUBMODULE_QUEUE = 4,
};

// Writes the fields whose arguments are in range; the others keep their bits.
void result_make(result_code_t* word, int severity, int cls, int module, int submodule, int code);
// Stores one field (1 severity .. 5 code); any other field number stores the whole word.
void result_set_field(result_code_t* word, int value, int field);
// Reads one field (1 severity .. 5 code); any other field number gives the whole word.
int result_field(result_code_t word, int field);
// A fresh word (1) with the given fields written.
result_code_t result_new(int severity, int cls, int module, int submodule, int code);

// Pauses the calling thread; microseconds are taken modulo 1,000,000.
// Returns 1, or the error number when the wait failed (EINTR when interrupted).
int sleep_sec_usec(long seconds, long microseconds);

// Sets the seconds of the broken-down time to 0 and converts it with mktime.
time_t fields_to_time(struct tm fields);
