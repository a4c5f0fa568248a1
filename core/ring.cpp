#include "core/ring.hpp"

#include <cstring>
#include <glib.h>

namespace {

// Physical place of a logical position: one subtraction, no modulo.
uint32_t place(uint32_t head, uint32_t position, uint32_t capacity) {
  uint32_t p = head + position;
  if (p >= capacity) p -= capacity;
  return p;
}

void copy_text(uint8_t* record, uint32_t item_size, const char* text) {
  std::memset(record, 0, item_size);
  if (!text || item_size == 0) return;
  size_t n = std::strlen(text);
  if (n > item_size - 1) n = item_size - 1;
  std::memcpy(record, text, n);
}

}  // namespace

intring_t* intring_new(uint32_t capacity) {
  auto* ring = g_new0(intring_t, 1);
  ring->data = capacity ? g_new0(int32_t, capacity) : nullptr;
  ring->capacity = capacity;
  return ring;
}

void intring_attach(intring_t* ring, uint32_t capacity, int32_t* storage) {
  ring->data = storage;
  ring->capacity = capacity;
  ring->count = 0;
  ring->head = 0;
}

void intring_free(intring_t* ring) {
  if (!ring) return;
  g_free(ring->data);
  g_free(ring);
}

void intring_clear(intring_t* ring) {
  ring->count = 0;
  ring->head = 0;
}

// A ring of no places takes nothing (it has no place to write to).
void intring_push_back(intring_t* ring, int32_t value) {
  if (ring->capacity == 0) return;
  if (ring->count < ring->capacity) {
    ring->data[place(ring->head, ring->count, ring->capacity)] = value;
    ring->count++;
  } else {
    ring->data[ring->head] = value;
    ring->head = (ring->head + 1 == ring->capacity) ? 0 : ring->head + 1;
  }
}

void intring_push_front(intring_t* ring, int32_t value) {
  if (ring->capacity == 0) return;
  ring->head = ring->head == 0 ? ring->capacity - 1 : ring->head - 1;
  if (ring->count < ring->capacity) ring->count++;
  ring->data[ring->head] = value;
}

int32_t intring_get(const intring_t* ring, uint32_t position) {
  return ring->data[place(ring->head, position, ring->capacity)];
}

void intring_set(intring_t* ring, int32_t value, uint32_t position) {
  ring->data[place(ring->head, position, ring->capacity)] = value;
}

// A position at or past the count removes nothing: shrinking the count anyway
// would drop the newest entry, or wrap the count of an empty ring round to the
// largest number, after which every position reads outside the storage.
void intring_remove(intring_t* ring, uint32_t position) {
  if (position >= ring->count) return;
  for (uint32_t i = position; i + 1 < ring->count; ++i) {
    ring->data[place(ring->head, i, ring->capacity)] = ring->data[place(ring->head, i + 1, ring->capacity)];
  }
  ring->count--;
}

void recring_init(recring_t* ring, uint32_t capacity, uint32_t item_size, void* storage) {
  ring->data = static_cast<uint8_t*>(storage);
  ring->item_size = item_size;
  ring->capacity = capacity;
  ring->count = 0;
  ring->head = 0;
}

void recring_clear(recring_t* ring) {
  ring->count = 0;
  ring->head = 0;
}

uint8_t* recring_get(recring_t* ring, uint32_t position) {
  return ring->data + static_cast<size_t>(place(ring->head, position, ring->capacity)) * ring->item_size;
}

uint8_t* recring_push_text(recring_t* ring, const char* text) {
  if (ring->capacity == 0) return nullptr;
  uint8_t* rec;
  if (ring->count < ring->capacity) {
    rec = recring_get(ring, ring->count);
    ring->count++;
  } else {
    rec = ring->data + static_cast<size_t>(ring->head) * ring->item_size;
    ring->head = (ring->head + 1 == ring->capacity) ? 0 : ring->head + 1;
  }
  copy_text(rec, ring->item_size, text);
  return rec;
}

void recring_set_text(recring_t* ring, const char* text, uint32_t position) {
  copy_text(recring_get(ring, position), ring->item_size, text);
}

// Past the count: nothing, as for the rings of ints.
void recring_remove(recring_t* ring, uint32_t position) {
  if (position >= ring->count) return;
  for (uint32_t i = position; i + 1 < ring->count; ++i) {
    std::memcpy(recring_get(ring, i), recring_get(ring, i + 1), ring->item_size);
  }
  ring->count--;
}
