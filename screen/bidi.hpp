// Arabic contextual shaping and bidirectional reordering of UCS-2 text for
// display.
//
// The engine works in static storage (one instance for the whole system), so
// calls must never overlap: every caller is drawing code and holds the
// toolkit lock (or runs in the GUI thread's event dispatch), which serialises
// them.
#pragma once

#include <cstddef>
#include <cstdint>

enum bidi_class_t : int {
    BIDI_ON = 0,
    BIDI_L = 1,
    BIDI_R = 2,
    BIDI_AN = 3,
    BIDI_EN = 4,
    BIDI_AL = 5,
    BIDI_NSM = 6,
    BIDI_CS = 7,
    BIDI_ES = 8,
    BIDI_ET = 9,
    BIDI_BN = 10,
    BIDI_S = 11,
    BIDI_WS = 12,
    BIDI_B = 13,
    BIDI_RLO = 14,
    BIDI_RLE = 15,
    BIDI_LRO = 16,
    BIDI_LRE = 17,
    BIDI_PDF = 18,
};

// Forms of arabic_form.
enum arabic_form_kind_t : int {
    ARABIC_FORM_FINAL = 1,
    ARABIC_FORM_MEDIAL = 2,
    ARABIC_FORM_INITIAL = 3,
    ARABIC_FORM_ISOLATED = 4,
};

inline constexpr int arabic_form_rows = 42;
// Rows of letter, final, medial, initial, isolated (indexed by
// arabic_form_kind_t); 0 = no such form.
struct arabic_form_table_t {
    uint16_t rows[arabic_form_rows][5];
};
extern const arabic_form_table_t arabic_form_table;

inline constexpr int bidi_max_units = 1024;   // longest text the engine handles
inline constexpr int bidi_max_level = 61;     // deepest embedding level

// One finished line handed to the output callback.
struct bidi_line_t {
    uint32_t kind;          // 1 = characters to emit
    const uint16_t* chars;
    uint16_t count;
};
inline constexpr uint32_t bidi_line_chars = 1;

// Returns nonzero to go on, 0 to stop.
using bidi_output_fn = int (*)(const bidi_line_t* line);

// The call record of the reordering engine.
struct bidi_paragraph_t {
    const uint16_t* text;   // logical order
    uint16_t length;
    int hint;               // bidi_class_t: L -> level 0, R/AL -> level 1, else first strong
    uint8_t* levels;        // work area, one level per unit
    int* classes;           // work area, one bidi_class_t per unit
    uint16_t* chars;        // work area, the paragraph mirrored and reordered in place
    bidi_output_fn output;
};

// Shape src and put it into display order in dst (capacity + 1 units).
// Returns the display-order length, or 0 when it does not fit in
// capacity - 1 units (dst then holds the shaped text in logical order).
// Every paragraph reads right to left.
uint16_t bidi_to_visual(uint16_t* dst, uint16_t capacity, const uint16_t* src);

// Replace Arabic letters by their contextual presentation forms. Writes at
// most dst_count units and a terminator (dst needs dst_count + 1 units);
// returns the number of units written.
uint16_t arabic_shape(uint16_t* dst, uint16_t dst_count, const uint16_t* src, size_t src_count);

// The form (arabic_form_kind_t) of an Arabic letter, 0 when there is none.
uint16_t arabic_form(uint16_t letter, int form);

// The Bidi_Class of a code as Unicode 3.1 assigns it.
bidi_class_t bidi_class_of(uint16_t code);

// Reorder a terminated text (at most 1024 units) into the static output
// buffer, every paragraph right to left.
void bidi_reorder_to_buffer(const uint16_t* text);

// The output callback of bidi_reorder_to_buffer: appends to the output buffer.
int bidi_output_cb(const bidi_line_t* line);

// Run the reordering engine on one call record: every line goes to its
// output. Returns 1 when every paragraph was handed over, 0 when the output
// refused one.
int bidi_run(bidi_paragraph_t* par);

// The output buffer of bidi_reorder_to_buffer: terminated display-order text
// and its length. Valid until the next call into the engine.
const uint16_t* bidi_out_text();
uint16_t bidi_out_length();
