// Fixed-capacity rings of ints and of fixed-size records. Position 0 is the
// oldest entry; a full ring overwrites at the other end instead of refusing.
// A ring either owns its storage (intring_new) or is laid over caller memory.
#pragma once
#include <cstdint>

struct intring_t {
  int32_t* data;
  uint32_t capacity;
  uint32_t count;
  uint32_t head;
};

struct recring_t {
  uint8_t* data;
  uint32_t item_size;
  uint32_t capacity;
  uint32_t count;
  uint32_t head;
};

intring_t* intring_new(uint32_t capacity);
void intring_attach(intring_t* ring, uint32_t capacity, int32_t* storage);
void intring_free(intring_t* ring);
void intring_clear(intring_t* ring);
void intring_push_back(intring_t* ring, int32_t value);
void intring_push_front(intring_t* ring, int32_t value);
int32_t intring_get(const intring_t* ring, uint32_t position);
void intring_set(intring_t* ring, int32_t value, uint32_t position);
void intring_remove(intring_t* ring, uint32_t position);

void recring_init(recring_t* ring, uint32_t capacity, uint32_t item_size, void* storage);
void recring_clear(recring_t* ring);
// Appends a copy of the text (cut to item_size - 1 bytes), or a zero record for null.
uint8_t* recring_push_text(recring_t* ring, const char* text);
void recring_set_text(recring_t* ring, const char* text, uint32_t position);
uint8_t* recring_get(recring_t* ring, uint32_t position);
void recring_remove(recring_t* ring, uint32_t position);
